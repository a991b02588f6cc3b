// Arbitrary bytes as the service's answer to one of the four native requests (token refresh,
// cloud profile, presence status, desktop version). The first byte picks the request, the second
// the HTTP status, the rest is the body. The readers must not crash; an answer they refuse
// leaves the stored tokens and the local user untouched; what they accept reads by the answer's
// rules, and what they write reads back as the same values.
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "check.h"
#include "cloud/http.h"
#include "cloud/presence.h"
#include "cloud/profile.h"
#include "cloud/tokens.h"
#include "cloud/update.h"
#include "common/rfc3339.h"
#include "fake_service.h"

using namespace tarvelle;
using namespace tarvelle::cloud;
using tarvelle::fuzz::check;
using tarvelle::fuzz::fake_service;

namespace {

// The second input byte picks one of these by its value modulo 12, e.g. byte 13 gives 201; the
// list mixes 2xx statuses, neighbours just outside 2xx and 0 and 999, so both success and failure
// paths are reached.
constexpr std::array<long, 12> kStatuses = {200, 201, 204, 299, 199, 300, 401, 404, 500, 503, 0, 999};

const Instant kNow{1'767'225'600, 0};  // 2026-01-01

// A new config is built for each request; its clock always returns kNow, so every expiry computed
// here matches the one the code under test computes, and the origin is the prefix the request URLs
// are checked against.
ServiceConfig config() {
    ServiceConfig c;
    c.origin = "http://service.test";
    c.now = [] { return kNow; };
    return c;
}

// Parsing runs without exceptions, so a body that is not JSON yields nothing instead of throwing.
std::optional<Json> parsed(const std::string& body) {
    Json value = Json::parse(body, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// Only a member holding the boolean false counts; a missing key, or a value such as 0 or "false",
// does not, so those answers are treated as accepted.
bool is_false(const Json& body, const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_boolean() && !it->get<bool>();
}

// Example: {"message":"gone"} expects "gone"; {"message":5}, {} or [] expect the fallback.
std::string expected_error(const Json& body, const char* fallback) {
    if (body.is_object() && !body.empty())
        if (auto it = body.find("message"); it != body.end() && it->is_string())
            return it->get<std::string>();
    return fallback;
}

bool starts_with(const std::string& text, std::string_view prefix) { return text.starts_with(prefix); }

// A signed 64-bit JSON integer, or nothing.
std::optional<std::int64_t> signed_integer(const Json& value) {
    // An unsigned value above INT64_MAX, such as 9223372036854775808, is refused, and so is a
    // float such as 3600.0.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// The stored access token is empty and its expiry lies in the past, so exactly one refresh request
// must go out, carrying the stored refresh token, and the profile is never patched.
void refresh(const std::string& body) {
    auto& service = fake_service();
    service.tokens = db::SyncTokens{"dev-1", "", "r-1", "2000-01-01T00:00:00+00:00"};
    const db::Db db(nullptr);
    const auto result = ensure_access_token(db, config());
    check(service.requests.size() == 1);
    check(service.requests[0].body == std::optional<std::string>(R"({"refresh_token":"r-1"})"));
    check(service.patches.empty());

    const auto value = parsed(body);
    if (!value) {
        check(!result && starts_with(result.error(), "error decoding response body: "));
        check(service.token_writes == 0);
        return;
    }
    // Only a literal "success": true on a non-empty object succeeds; anything else must leave the
    // tokens unwritten and the access token empty.
    const bool succeeded = value->is_object() && !value->empty() && value->contains("success") &&
                           value->at("success").is_boolean() && value->at("success").get<bool>();
    if (!succeeded) {
        check(!result && result.error() == expected_error(*value, kRefreshFailed));
        check(service.token_writes == 0 && service.tokens->access_token.empty());
        return;
    }

    // When data is missing or not an object, the defaults stand: an empty access token, the old
    // refresh token "r-1" and a lifetime of 3600.
    const Json data = value->contains("data") ? value->at("data") : Json::object();
    std::string access;
    std::string refreshed = "r-1";
    std::int64_t expires_in = 3600;
    if (data.is_object()) {
        if (auto it = data.find("access_token"); it != data.end() && it->is_string())
            access = it->get<std::string>();
        if (auto it = data.find("refresh_token"); it != data.end() && it->is_string())
            refreshed = it->get<std::string>();
        // A non-integer expires_in also falls back to 3600, so {"expires_in":"x"} still stores an
        // expiry 3540 seconds after kNow.
        if (auto it = data.find("expires_in"); it != data.end())
            expires_in = signed_integer(*it).value_or(3600);
    }
    // Sixty seconds come off the lifetime, and the guard keeps that subtraction from overflowing;
    // e.g. INT64_MIN + 10 must be refused with kExpiryOutOfRange, and a huge positive value is
    // refused when add_seconds_checked finds no representable instant.
    const auto expiry = expires_in < std::numeric_limits<std::int64_t>::min() + 60
                            ? std::nullopt
                            : add_seconds_checked(kNow, expires_in - 60);
    if (!expiry) {
        check(!result && result.error() == kExpiryOutOfRange && service.token_writes == 0);
        return;
    }
    check(result && *result == access && service.token_writes == 1);
    const db::SyncTokens saved = *service.tokens;
    check(saved.device_id == "dev-1" && saved.access_token == access &&
          saved.refresh_token == refreshed);
    // The stored expiry reads back as the instant it was written for.
    check(parse_rfc3339(saved.access_expires_at) == expiry);

    // The next call uses the stored token while it is usable, and refreshes otherwise.
    const auto again = ensure_access_token(db, config());
    // The stored token is reused only when it is non-empty and its expiry is not before kNow;
    // expires_in 0 stores kNow - 60, so the second call must send a second request.
    if (!access.empty() && *expiry >= kNow) check(again && *again == access && service.requests.size() == 1);
    else check(service.requests.size() == 2);
}

// An access token with a far expiry means no refresh should happen, which the token_writes == 0
// checks depend on; the device id's space, slash and plus test its encoding in the presence URL.
void usable_tokens() {
    auto& service = fake_service();
    service.user.cloud_linked = true;
    service.user.sync_enabled = true;
    service.tokens = db::SyncTokens{"dev 1/+", "a-1", "r-1", "2100-01-01T00:00:00+00:00"};
}

// Unsigned counts are cut to 32 bits, e.g. 4294967297 becomes 1; negative, missing or non-integer
// counts become 0.
std::uint32_t expected_count(const Json& stats, const char* key) {
    if (!stats.is_object() || !stats.contains(key)) return 0;
    const Json& value = stats.at(key);
    if (value.is_number_unsigned()) return std::uint32_t(value.get<std::uint64_t>());
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return std::uint32_t(std::uint64_t(value.get<std::int64_t>()));
    return 0;
}

void profile(long status, const std::string& body) {
    usable_tokens();
    auto& service = fake_service();
    const db::Db db(nullptr);
    const auto result = refresh_cloud_profile(db, config());
    check(service.requests.size() == 1 && service.token_writes == 0);
    // A non-2xx status is refused with its status text whatever the body holds, and no patch is
    // written.
    if (!is_2xx(status)) {
        check(!result && result.error() == std::string(kProfileFailed) + ": HTTP " + status_text(status));
        check(service.patches.empty());
        return;
    }
    const auto value = parsed(body);
    if (!value) {
        check(!result && service.patches.empty());
        return;
    }
    // Only success set to false on a non-empty object refuses; a body such as [] or 5 is accepted,
    // with data taken as an empty object, so every patched field is null.
    const bool has_members = value->is_object() && !value->empty();
    if (has_members && is_false(*value, "success")) {
        check(!result && result.error() == expected_error(*value, kProfileFailed));
        check(service.patches.empty());
        return;
    }
    check(result && service.patches.size() == 1);
    const Json data = has_members && value->contains("data") ? value->at("data") : Json::object();

    const Json& patch = service.patches[0];
    check(patch.is_object() && patch.at("cloudLinked") == true);
    for (const char* key : {"email", "phone_number", "avatar_url", "sub", "username"}) {
        const Json expected = data.is_object() && data.contains(key) ? data.at(key) : Json(nullptr);
        check(patch.at(key) == expected);
    }
    // display_name falls back to username only when data has no display_name key; a display_name
    // that is present but null stays null.
    const char* name_key = data.is_object() && data.contains("display_name") ? "display_name" : "username";
    check(patch.at("display_name") ==
          (data.is_object() && data.contains(name_key) ? data.at(name_key) : Json(nullptr)));

    const Json stats = data.is_object() && data.contains("stats") ? data.at("stats") : Json();
    static constexpr std::array<const char*, 7> kSnake = {
        "project_count", "owned_count", "collab_count", "doc_count",
        "card_count", "display_link_count", "pending_invite_count"};
    static constexpr std::array<const char*, 7> kCamel = {
        "projectCount", "ownedCount", "collabCount", "docCount",
        "cardCount", "displayLinkCount", "pendingInviteCount"};
    // What page script receives names the same seven counts, in their order, and the counts
    // written back under the service's names read as the same record.
    const auto page = nlohmann::ordered_json::parse(cloud_stats_json(*result));
    check(page.size() == 7);
    Json snake = Json::object();
    std::size_t i = 0;
    for (const auto& [key, count] : page.items()) {
        check(key == kCamel[i] && count.is_number_unsigned());
        check(count.get<std::uint64_t>() == expected_count(stats, kSnake[i]));
        snake[kSnake[i]] = count.get<std::uint64_t>();
        ++i;
    }
    check(read_cloud_stats(snake) == *result);
}

void presence(const std::string& body) {
    usable_tokens();
    auto& service = fake_service();
    const db::Db db(nullptr);
    const auto result = fetch_presence(db, config(), true);
    // The heartbeat's answer is never read; the status request always follows.
    check(service.requests.size() == 2);
    // The device id "dev 1/+" must reach the URL percent-encoded: the space as %20, the slash as
    // %2F and the plus as %2B.
    check(service.requests[1].url == "http://service.test/api/presence/me/?device_id=dev%201%2F%2B");
    check(service.patches.empty() && service.token_writes == 0);
    const auto value = parsed(body);
    if (!value) {
        check(!result);
        return;
    }
    // Only the data member of a non-empty object is passed on; every other valid body, such as []
    // or {"x":1}, yields an empty object.
    const bool relayed = value->is_object() && !value->empty() && value->contains("data");
    check(result && *result == (relayed ? value->at("data") : Json::object()));
}

const std::string kOwnVersion = "0.1.1";

Result<std::string> version_check() {
    return check_desktop_update(config(), kOwnVersion);
}

void version(long status, const std::string& body) {
    auto& service = fake_service();
    const auto result = version_check();
    check(service.requests.size() == 1);
    check(service.requests[0].url == "http://service.test/api/desktop/version/");
    // A non-2xx status is refused before the body is read.
    if (!is_2xx(status)) {
        check(!result && result.error() == kVersionStatus + status_text(status));
        return;
    }
    const auto value = parsed(body);
    if (!value) {
        check(!result && starts_with(result.error(), kVersionInvalid));
        return;
    }
    const bool has_members = value->is_object() && !value->empty();
    if (has_members && is_false(*value, "success")) {
        check(!result && result.error() == expected_error(*value, kVersionFailed));
        return;
    }
    check(result.has_value());
    const auto info = nlohmann::ordered_json::parse(*result);
    static constexpr std::array<const char*, 9> kMembers = {
        "localVersion", "latestVersion", "minVersion",  "updateAvailable", "forceUpdate",
        "releaseNotes", "releasedAt",    "downloadUrl", "downloads"};
    check(info.size() == kMembers.size());
    std::size_t i = 0;
    for (const auto& item : info.items()) check(item.key() == kMembers[i++]);
    check(info["localVersion"] == kOwnVersion);
    // These reads expect booleans and strings; a member of any other type makes get throw, which
    // ends the run.
    const bool force = info["forceUpdate"].get<bool>();
    const bool available = info["updateAvailable"].get<bool>();
    // forceUpdate must hold exactly when compare_versions ranks the own version before minVersion,
    // and updateAvailable when it is forced or ranked before latestVersion.
    check(force == (compare_versions(kOwnVersion, info["minVersion"].get<std::string>()) < 0));
    check(available == (force || compare_versions(kOwnVersion, info["latestVersion"].get<std::string>()) < 0));
    check(info["releasedAt"].is_null() || !info["releasedAt"].get<std::string>().empty());
    check(!info["downloadUrl"].get<std::string>().empty());

    // The record is the data member when a non-empty object has one, and otherwise the whole body.
    const Json record = has_members && value->contains("data") ? value->at("data") : *value;
    const bool record_has_members = record.is_object() && !record.empty();
    check(Json(info["downloads"]) ==
          (record_has_members && record.contains("downloads") ? record.at("downloads") : Json::object()));

    // The answer written back as the service's record reads as the same answer.
    Json again = Json::object();
    // Only the service-side fields are written back; the status chosen for this input stays in
    // place and is 2xx here, so the second check goes through the same accepting path.
    again["latest_version"] = info["latestVersion"].get<std::string>();
    again["min_version"] = info["minVersion"].get<std::string>();
    again["release_notes"] = info["releaseNotes"].get<std::string>();
    again["downloads"] = Json(info["downloads"]);
    if (!info["releasedAt"].is_null()) again["released_at"] = info["releasedAt"].get<std::string>();
    service.body = Json{{"success", true}, {"data", again}}.dump();
    const auto second = version_check();
    check(second && *second == *result);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The version check reads its origin from these first.
    unsetenv("OSTREL_URL");
    unsetenv("VITE_OSTREL_URL");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // At least a request byte and a status byte are needed; the body may be empty.
    if (size < 2) return 0;
    // The request, patch and token-write counts checked in each handler assume a fresh fake
    // service for every input.
    tarvelle::fuzz::reset_fake_service();
    auto& service = fake_service();
    service.status = kStatuses[data[1] % kStatuses.size()];
    service.body.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
    // The body is copied because version() replaces service.body before its second check.
    const std::string body = service.body;
    // Example: a first byte of 6 selects presence, and 7 selects the version check.
    switch (data[0] % 4) {
        case 0: refresh(body); break;
        case 1: profile(service.status, body); break;
        case 2: presence(body); break;
        default: version(service.status, body); break;
    }
    return 0;
}
