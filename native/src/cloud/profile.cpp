#include "cloud/profile.h"

#include "cloud/http.h"
#include "cloud/tokens.h"

namespace tarvelle::cloud {

namespace {

std::uint32_t read_count(const Json& stats, const char* key) {
    const auto it = stats.find(key);
    if (it == stats.end()) return 0;
    if (it->is_number_unsigned()) return std::uint32_t(it->get<std::uint64_t>() & 0xffff'ffffu);
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return std::uint32_t(std::uint64_t(it->get<std::int64_t>()) & 0xffff'ffffu);
    return 0;
}

}  // namespace

CloudStats read_cloud_stats(const Json& stats) {
    if (!stats.is_object()) return {};
    return {read_count(stats, "project_count"),       read_count(stats, "owned_count"),
            read_count(stats, "collab_count"),        read_count(stats, "doc_count"),
            read_count(stats, "card_count"),          read_count(stats, "display_link_count"),
            read_count(stats, "pending_invite_count")};
}

std::string cloud_stats_json(const CloudStats& s) {
    return "{\"projectCount\":" + std::to_string(s.project_count) +
           ",\"ownedCount\":" + std::to_string(s.owned_count) +
           ",\"collabCount\":" + std::to_string(s.collab_count) +
           ",\"docCount\":" + std::to_string(s.doc_count) +
           ",\"cardCount\":" + std::to_string(s.card_count) +
           ",\"displayLinkCount\":" + std::to_string(s.display_link_count) +
           ",\"pendingInviteCount\":" + std::to_string(s.pending_invite_count) + "}";
}

std::string overview_stats_json(const std::string& username, const CloudStats& stats) {
    return "{\"username\":" + dump_json(Json(username)) + ",\"stats\":" + cloud_stats_json(stats) + "}";
}

Json cloud_profile_patch(const Json& data) {
    const auto member = [&](const char* key) -> Json {
        const Json* value = find_member(data, key);
        return value ? *value : Json(nullptr);
    };
    const bool has_display_name = data.is_object() && data.contains("display_name");
    return Json{
        {"display_name", has_display_name ? member("display_name") : member("username")},
        {"email", member("email")},
        {"phone_number", member("phone_number")},
        {"avatar_url", member("avatar_url")},
        {"sub", member("sub")},
        {"username", member("username")},
        {"cloudLinked", true},
    };
}

Result<CloudStats> refresh_cloud_profile(const db::Db& db, const ServiceConfig& config) {
    auto user = db::load_local_user(db);
    if (!user) return fail(user.error());
    if (!user->cloud_linked) return fail(kSignInFirst);
    auto access = ensure_device_access(db, config);
    if (!access) return fail(access.error());

    auto request = make_request("GET", config.origin + "/api/me/", config.account_timeout);
    if (auto bearer = set_bearer(request, access->token); !bearer) return fail(bearer.error());
    auto response = http_send(request);
    if (!response) return fail(response.error());
    if (!is_2xx(response->status))
        return fail(std::string(kProfileFailed) + ": HTTP " + status_text(response->status));
    auto body = decode_json_body(response->body);
    if (!body) return fail(body.error());

    Json data = Json::object();
    if (has_members(*body)) {
        if (auto it = body->find("success");
            it != body->end() && it->is_boolean() && !it->get<bool>())
            return fail(envelope_error(*body, kProfileFailed));
        if (auto it = body->find("data"); it != body->end()) data = *it;
    }
    // The answer belongs to the token record it was asked with: after a sign-out or a newer
    // sign-in it must not mark the user linked again or copy an earlier account's profile, and
    // its statistics are not answered either (page script would show and cache them).
    auto copied =
        db::update_local_user_if_tokens(db, access->generation, cloud_profile_patch(data));
    if (copied && !*copied) {
        auto now = db::load_sync_tokens(db);
        return fail(now && !*now ? kSignInFirst : kAccountChanged);
    }
    return data.is_object() && data.contains("stats") ? read_cloud_stats(data["stats"])
                                                      : CloudStats{};
}

}  // namespace tarvelle::cloud
