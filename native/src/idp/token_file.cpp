#include "idp/token_file.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "common/file.h"
#include "crypto/protect.h"

namespace tarvelle::idp {

namespace {

struct TokenFileGuard {
    std::mutex mutex;
    std::uint64_t generation = 0;  // every save and every clear
    std::uint64_t clears = 0;
};

std::shared_ptr<TokenFileGuard> guard(shell::Shell& app) {
    if (auto existing = app.try_state<TokenFileGuard>()) return existing;
    app.manage(std::make_shared<TokenFileGuard>());  // the first registration wins a race
    return app.try_state<TokenFileGuard>();
}

}  // namespace

Result<std::filesystem::path> idp_tokens_path(shell::Shell& app) {
    auto dir = app.app_data_dir();
    if (!dir) return fail(dir.error());
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return fail(ec.message());
    return *dir / "idp_tokens.json";
}

TokenFileMark idp_tokens_mark(shell::Shell& app, bool sign_in) {
    auto g = guard(app);
    std::lock_guard lock(g->mutex);
    return {g->generation, g->clears, sign_in};
}

Result<bool> save_idp_tokens(shell::Shell& app, const TokenStore& store,
                             std::optional<TokenFileMark> since) {
    auto path = idp_tokens_path(app);
    if (!path) return fail(path.error());
    auto access = crypto::protect_secret(store.access_token);
    if (!access) return fail(access.error());
    auto refresh = crypto::protect_secret(store.refresh_token);
    if (!refresh) return fail(refresh.error());
    auto text = token_file_text({*access, *refresh, store.expires_at_epoch});
    if (!text) return fail(text.error());

    auto g = guard(app);
    std::lock_guard lock(g->mutex);
    if (since && (since->sign_in ? since->clears != g->clears : since->generation != g->generation))
        return false;
    if (auto written = write_file_atomically(*path, *text); !written) return fail(written.error());
    ++g->generation;
    return true;
}

namespace {

// The file's whole text; nothing when there is no file, an error text when it cannot be read.
Result<std::optional<std::string>> read_token_file(shell::Shell& app) {
    auto path = idp_tokens_path(app);
    if (!path) return fail(path.error());
    std::error_code ec;
    if (!std::filesystem::exists(*path, ec) && !ec) return std::optional<std::string>();
    std::ifstream in(*path, std::ios::binary);
    if (!in) return fail("unreadable");
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return fail("unreadable");
    return std::optional<std::string>(content.str());
}

}  // namespace

bool idp_tokens_sealed(shell::Shell& app) {
    auto text = read_token_file(app);
    if (!text) return true;
    if (!*text) return false;
    // Any protected form, also in a file that no longer parses: it may still be opened later.
    return (*text)->find(crypto::kProtectedMark) != std::string::npos;
}

TokenStore load_idp_tokens(shell::Shell& app) {
    auto text = read_token_file(app);
    if (!text || !*text) return {};
    auto stored = parse_token_file(**text);
    if (!stored) return {};
    auto access = crypto::unprotect_secret(stored->access_token);
    auto refresh = crypto::unprotect_secret(stored->refresh_token);
    if (!access || !refresh) return {};
    return {*access, *refresh, stored->expires_at_epoch};
}

void clear_idp_profile(shell::Shell& app) {
    auto path = idp_tokens_path(app);
    auto g = guard(app);
    std::lock_guard lock(g->mutex);
    ++g->generation;
    ++g->clears;
    if (!path) return;
    std::error_code ec;
    std::filesystem::remove(*path, ec);
}

}  // namespace tarvelle::idp
