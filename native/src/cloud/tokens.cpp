#include "cloud/tokens.h"

#include <limits>
#include <mutex>

#include "cloud/http.h"

namespace tarvelle::cloud {

namespace {

std::mutex& refresh_mutex() {
    static std::mutex mutex;
    return mutex;
}

bool usable(const db::SyncTokens& tokens, Instant now) {
    if (tokens.access_token.empty()) return false;
    const auto expiry = parse_rfc3339(tokens.access_expires_at);
    return expiry && *expiry >= now;
}

struct Record {
    db::SyncTokens tokens;
    std::uint64_t generation;
};

Result<Record> load_record(const db::Db& db) {
    auto marked = db::load_marked_sync_tokens(db);
    if (!marked) return fail(marked.error());
    if (!marked->tokens) return fail(kNoDeviceTokens);
    return Record{std::move(*marked->tokens), marked->generation};
}

}  // namespace

Result<std::string> ensure_access_token(const db::Db& db, const ServiceConfig& config) {
    auto access = ensure_device_access(db, config);
    if (!access) return fail(access.error());
    return std::move(access->token);
}

Result<DeviceAccess> ensure_device_access(const db::Db& db, const ServiceConfig& config) {
    auto first = load_record(db);
    if (!first) return fail(first.error());
    if (usable(first->tokens, config.now()))
        return DeviceAccess{first->tokens.access_token, first->generation};

    // Two tasks that find the token expired together would spend the same refresh token; the one
    // that waited here finds the other's result.
    std::lock_guard refreshing(refresh_mutex());
    auto record = load_record(db);
    if (!record) return fail(record.error());
    const db::SyncTokens* current = &record->tokens;
    if (usable(*current, config.now()))
        return DeviceAccess{current->access_token, record->generation};
    if (current->refresh_token.empty()) return fail(kRefreshTokenMissing);

    auto request =
        make_request("POST", config.origin + "/api/sync/devices/refresh/", config.account_timeout);
    set_json_body(request, Json{{"refresh_token", current->refresh_token}}.dump());
    auto response = http_send(request);
    if (!response) return fail(response.error());
    auto body = decode_json_body(response->body);
    if (!body) return fail(body.error());

    const bool succeeded = has_members(*body) && body->contains("success") &&
                           (*body)["success"].is_boolean() && (*body)["success"].get<bool>();
    if (!succeeded) return fail(envelope_error(*body, kRefreshFailed));

    Json data = Json::object();
    if (body->contains("data")) data = (*body)["data"];
    std::string access_token;
    std::string refresh_token = current->refresh_token;
    std::int64_t expires_in = 3600;
    if (data.is_object()) {
        if (auto it = data.find("access_token"); it != data.end() && it->is_string())
            access_token = it->get<std::string>();
        if (auto it = data.find("refresh_token"); it != data.end() && it->is_string())
            refresh_token = it->get<std::string>();
        if (auto it = data.find("expires_in"); it != data.end()) {
            if (it->is_number_unsigned()) {
                if (it->get<std::uint64_t>() <=
                    std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                    expires_in = std::int64_t(it->get<std::uint64_t>());
            } else if (it->is_number_integer()) {
                expires_in = it->get<std::int64_t>();
            }
        }
    }

    std::int64_t lifetime = 0;
    std::optional<Instant> expiry;
    if (!__builtin_sub_overflow(expires_in, std::int64_t(60), &lifetime))
        expiry = add_seconds_checked(config.now(), lifetime);
    if (!expiry) return fail(kExpiryOutOfRange);

    // A record written or deleted since the refresh began (a new login, unlinking) is newer than
    // ours: it is kept, checked and written under one lock taking.
    auto saved = db::replace_sync_tokens(db, record->generation, current->device_id, access_token,
                                         refresh_token, format_rfc3339(*expiry));
    if (!saved) return fail(saved.error());
    return DeviceAccess{access_token, saved->value_or(record->generation)};
}

Result<Json> register_device_after_login(const db::Db& db) {
    auto tokens = db::load_sync_tokens(db);
    if (!tokens) return fail(tokens.error());
    if (!*tokens || (*tokens)->access_token.empty())
        return Json{{"ok", false}, {"hint", "complete_token_exchange_via_webview"}};
    if (auto user = db::update_local_user(db, Json{{"cloudLinked", true}, {"syncEnabled", true}});
        !user)
        return fail(user.error());
    return Json{
        {"device_id", (*tokens)->device_id}, {"ok", true}, {"hint", "tokens_already_present"}};
}

Result<db::LocalUser> save_device_tokens(const db::Db& db, const std::string& device_id,
                                         const std::string& access_token,
                                         const std::string& refresh_token, std::int64_t expires_in,
                                         Instant now) {
    const std::int64_t lifetime = expires_in >= 61 ? expires_in - 30 : 30;
    const auto expiry = add_seconds_checked(now, lifetime);
    if (!expiry) return fail(kExpiryOutOfRange);

    if (auto saved = db::save_sync_tokens(db, device_id, access_token, refresh_token,
                                          format_rfc3339(*expiry));
        !saved)
        return fail(saved.error());
    return db::update_local_user(db, Json{{"cloudLinked", true}, {"syncEnabled", true}});
}

Result<db::LocalUser> save_device_tokens(const db::Db& db, const std::string& device_id,
                                         const std::string& access_token,
                                         const std::string& refresh_token,
                                         std::int64_t expires_in) {
    return save_device_tokens(db, device_id, access_token, refresh_token, expires_in,
                              now_instant());
}

}  // namespace tarvelle::cloud
