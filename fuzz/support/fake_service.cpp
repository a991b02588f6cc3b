#include "fake_service.h"

namespace tarvelle {

namespace fuzz {

FakeService& fake_service() {
    static FakeService service;
    return service;
}

void reset_fake_service() { fake_service() = FakeService{}; }

}  // namespace fuzz

namespace cloud {

struct HttpClient::Handle {};

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create() { return HttpClient(std::make_unique<Handle>()); }

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
    auto& service = fuzz::fake_service();
    service.requests.push_back(request);
    return HttpResponse{service.status, service.body};
}

Result<HttpResponse> http_send(const HttpRequest& request) {
    auto client = HttpClient::create();
    return client->send(request);
}

}  // namespace cloud

namespace db {

Db::Db(sqlite3* connection) : connection_(connection) {}
Db::~Db() = default;

Result<LocalUser> load_local_user(const Db&) { return fuzz::fake_service().user; }

// Records the patch; the readers under test decide only whether and with what to patch.
Result<LocalUser> update_local_user(const Db&, const Json& patch) {
    auto& service = fuzz::fake_service();
    service.patches.push_back(patch);
    return service.user;
}

Status save_sync_tokens(const Db&, const std::string& device_id, const std::string& access_token,
                        const std::string& refresh_token, const std::string& access_expires_at) {
    auto& service = fuzz::fake_service();
    ++service.token_writes;
    ++service.token_generation;
    service.tokens = SyncTokens{device_id, access_token, refresh_token, access_expires_at};
    return {};
}

Result<MarkedSyncTokens> load_marked_sync_tokens(const Db&) {
    const auto& service = fuzz::fake_service();
    return MarkedSyncTokens{service.tokens, service.token_generation};
}

Result<std::optional<std::uint64_t>> replace_sync_tokens(const Db& db, std::uint64_t generation,
                                                         const std::string& device_id,
                                                         const std::string& access_token,
                                                         const std::string& refresh_token,
                                                         const std::string& access_expires_at) {
    if (generation != fuzz::fake_service().token_generation) return std::optional<std::uint64_t>{};
    if (auto saved = save_sync_tokens(db, device_id, access_token, refresh_token, access_expires_at); !saved) {
        return fail(saved.error());
    }
    return std::optional<std::uint64_t>{fuzz::fake_service().token_generation};
}

Result<std::optional<LocalUser>> update_local_user_if_tokens(const Db& db, std::uint64_t generation,
                                                             const Json& patch) {
    if (generation != fuzz::fake_service().token_generation) return std::optional<LocalUser>{};
    auto user = update_local_user(db, patch);
    if (!user) return fail(user.error());
    return std::optional<LocalUser>{*user};
}

Result<std::optional<SyncTokens>> load_sync_tokens(const Db&) {
    return fuzz::fake_service().tokens;
}

}  // namespace db

}  // namespace tarvelle
