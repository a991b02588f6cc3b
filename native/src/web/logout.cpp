#include "web/logout.h"

#include <mutex>
#include <optional>

#include "config/settings.h"
#include "web/auth_views.h"
#include "web/url.h"
#include "web/web_state.h"
#include "web/workspace.h"

namespace tarvelle::web {

namespace {

const std::string kLogout(kLogoutView);
const std::string kSession(kSessionView);

// The waiting side of one check_session call: the first of verdict, closed channel and time
// limit answers.
class ProbeWait {
public:
    ProbeWait(shell::Shell& shell, shell::CommandCall call, std::uint64_t generation)
        : shell_(shell), call_(std::move(call)), generation_(generation) {}

    void finish(bool authenticated) {
        if (!claim()) return;
        WebState& state = web_state(shell_);
        {
            std::lock_guard lock(state.probe_mutex);
            // A later probe reuses the label; leave its view alone.
            if (state.probe_generation == generation_ && shell_.has_webview(kSession))
                (void)shell_.close_webview(kSession);
        }
        call_.resolve_json_text(std::string("{\"authenticated\":") + (authenticated ? "true" : "false") +
                                ",\"username\":null}");
    }
    void fail_with(const std::string& error) {
        if (claim()) call_.reject(error);
    }

private:
    bool claim() {
        bool expected = false;
        return done_.compare_exchange_strong(expected, true);
    }

    shell::Shell& shell_;
    shell::CommandCall call_;
    std::uint64_t generation_;
    std::atomic<bool> done_{false};
};

// The sending end of the one-shot verdict channel. Dropping it unsent closes the channel, which
// the waiting side takes as "no verdict".
class VerdictSender {
public:
    VerdictSender(shell::Shell& shell, std::shared_ptr<ProbeWait> wait)
        : shell_(&shell), wait_(std::move(wait)) {}
    VerdictSender(VerdictSender&& other) noexcept
        : shell_(other.shell_), wait_(std::move(other.wait_)) {}
    VerdictSender& operator=(VerdictSender&&) = delete;
    ~VerdictSender() { deliver(false); }

    void send(bool verdict) { deliver(verdict); }

private:
    // The waiting side may close views, so it never runs inside the view's own callbacks.
    void deliver(bool verdict) {
        if (!wait_) return;
        auto wait = std::move(wait_);
        wait_.reset();
        try {
            shell_->runtime().spawn([wait, verdict] { wait->finish(verdict); });
        } catch (...) {
        }
    }

    shell::Shell* shell_;
    std::shared_ptr<ProbeWait> wait_;
};

struct VerdictSlot {
    std::mutex mutex;
    std::optional<VerdictSender> sender;
};

void on_session_page_load(shell::Shell& shell, const std::shared_ptr<VerdictSlot>& slot,
                          shell::PageLoadPhase phase, const std::string& url) {
    if (phase != shell::PageLoadPhase::Finished) return;
    const std::string path = parse_url_lenient(url).path;
    bool verdict;
    if (is_workspace_path(path)) verdict = true;
    else if (path.starts_with("/account/login")) verdict = false;
    else return;

    if (verdict) inject_page_scripts(shell, kSession);
    std::optional<VerdictSender> sender;
    {
        std::lock_guard lock(slot->mutex);
        if (slot->sender) sender.emplace(std::move(*slot->sender));
        slot->sender.reset();
    }
    if (sender) sender->send(verdict);
    (void)shell.close_webview(kSession);
}

}  // namespace

bool is_signed_out_path(const std::string& path) {
    return path == "/" || path.starts_with("/account/login") || path.starts_with("/account/logout");
}

Status open_logout_window(shell::Shell& shell) {
    std::lock_guard lock(web_state(shell).logout_mutex);
    if (shell.has_webview(kLogout)) (void)shell.close_webview(kLogout);
    (void)close_notes_workspace_webview(shell);

    const std::string url = std::string(settings::WEB_ORIGIN) + "/account/logout/";
    if (auto parsed = parse_url(url); !parsed) return fail(parsed.error());
    auto frame = main_window_geometry(shell);
    if (!frame) return fail(frame.error());
    if (!shell.has_window(std::string(kMainWindow))) return fail(std::string(kNoMainWindow));

    auto session = std::make_shared<LogoutSession>();
    shell::WebViewSpec spec = auth_view_spec(shell, kLogout, url, *frame);
    spec.handlers.on_page_load = [&shell, session](shell::PageLoadPhase phase, const std::string& page) {
        on_logout_page_load(shell, session, phase, page);
    };
    return shell.create_webview(std::string(kMainWindow), std::move(spec));
}

void on_logout_page_load(shell::Shell& shell, const std::shared_ptr<LogoutSession>& session,
                         shell::PageLoadPhase phase, const std::string& url) {
    if (phase == shell::PageLoadPhase::Failed) {
        // The service did not sign the session out (it could not be reached, or answered with
        // an error), and nothing will try again: the web profile drops the session itself, so
        // that no page of the client is signed in after the sign-out.
        (void)shell.remove_cookies(std::vector<std::string>(settings::SERVICE_HOSTS.begin(),
                                                            settings::SERVICE_HOSTS.end()));
        return;
    }
    if (phase != shell::PageLoadPhase::Finished) return;
    if (!is_signed_out_path(parse_url_lenient(url).path)) return;
    bool expected = false;
    if (!session->completed.compare_exchange_strong(expected, true)) return;
    try {
        shell.emit("auth:logged-out", Json());
    } catch (...) {
    }
    (void)shell.close_webview(kLogout);
}

void check_session(shell::Shell& shell, const shell::CommandCall& call) {
    WebState& state = web_state(shell);
    std::unique_lock lock(state.probe_mutex);

    if (shell.has_webview(kSession)) (void)shell.close_webview(kSession);

    const std::string url(settings::WEB_APP_URL);
    if (auto parsed = parse_url(url); !parsed) return call.reject(parsed.error());

    const std::uint64_t generation = ++state.probe_generation;
    auto wait = std::make_shared<ProbeWait>(shell, call, generation);
    auto slot = std::make_shared<VerdictSlot>();
    slot->sender.emplace(shell, wait);

    if (!shell.has_window(std::string(kMainWindow))) {
        wait->fail_with(std::string(kNoMainWindow));
        return;
    }
    shell::WebViewSpec spec = auth_view_spec(shell, kSession, url, AuthFrame{0, 0, 1, 1});
    spec.handlers.on_page_load = [&shell, slot](shell::PageLoadPhase phase, const std::string& page) {
        on_session_page_load(shell, slot, phase, page);
    };
    if (auto created = shell.create_webview(std::string(kMainWindow), std::move(spec)); !created) {
        wait->fail_with(created.error());
        return;
    }
    (void)shell.hide_webview(kSession);
    lock.unlock();

    shell.runtime().run_after(state.timings.session_limit, [wait] { wait->finish(false); });
}

}  // namespace tarvelle::web

