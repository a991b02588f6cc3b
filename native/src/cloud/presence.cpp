/*
 * Reports the account's editing presence for this device. It first requires a local user that is
 * linked and syncing, and gets a current access token. It then sends a heartbeat and asks for the
 * presence status, in that order, through one client, so the two may share a connection. The
 * heartbeat's outcome is discarded, and the result is the status answer's data member.
 */
#include "cloud/presence.h"

#include "cloud/http.h"
#include "cloud/tokens.h"
#include "common/percent.h"

namespace tarvelle::cloud {

std::string percent_encode(std::string_view text) {
    // A byte for which the predicate returns true is kept; any other becomes %XX, so "my dev+1/x"
    // becomes "my%20dev%2B1%2Fx".
    return tarvelle::percent_encode(text, [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_' || c == '~';
    });
}

Result<Json> fetch_presence(const db::Db& db, const ServiceConfig& config, bool editor_open) {
    auto user = db::load_local_user(db);
    if (!user) return fail(user.error());
    // The check comes before any token or network work, so a skipped call sends nothing.
    if (!user->cloud_linked || !user->sync_enabled) return Json{{"skipped", true}};
    // Getting the token may refresh it and rewrite the stored record, so the record is loaded only
    // afterwards.
    auto token = ensure_access_token(db, config);
    if (!token) return fail(token.error());
    auto tokens = db::load_sync_tokens(db);
    if (!tokens) return fail(tokens.error());
    // The record can only be missing here when it was unlinked after the token check.
    const std::string device_id = *tokens ? (*tokens)->device_id : "desktop";

    auto client = HttpClient::create();
    if (!client) return fail(client.error());

    nlohmann::ordered_json heartbeat;
    heartbeat["device_id"] = device_id;
    heartbeat["device_kind"] = "desktop";
    heartbeat["editor_open"] = editor_open;
    // The heartbeat uses the same time-out as the status request. Its failure, drop or error
    // status is discarded when it is sent, so the status request always follows it.
    auto beat =
        make_request("POST", config.origin + "/api/presence/heartbeat/", config.account_timeout);
    if (auto bearer = set_bearer(beat, *token); !bearer) return fail(bearer.error());
    set_json_body(beat, dump_json(heartbeat));
    (void)client->send(beat);

    auto status = make_request(
        "GET", config.origin + "/api/presence/me/?device_id=" + percent_encode(device_id),
        config.account_timeout);
    if (auto bearer = set_bearer(status, *token); !bearer) return fail(bearer.error());
    auto response = client->send(status);
    if (!response) return fail(response.error());
    auto body = decode_json_body(response->body);
    if (!body) return fail(body.error());
    // Only an object with a data member yields that member, of whatever JSON type, and the HTTP
    // status is not checked; any other JSON gives an empty object.
    if (has_members(*body) && body->contains("data")) return (*body)["data"];
    return Json::object();
}

}  // namespace tarvelle::cloud
