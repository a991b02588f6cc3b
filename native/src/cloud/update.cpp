#include "cloud/update.h"

#include "cloud/http.h"
#include "common/env.h"
#include "common/utf8.h"
#include "config/settings.h"

namespace tarvelle::cloud {

namespace {

// The record's other members name Windows installers (windows_nsis, windows_msi, windows_zip),
// which are no download for this client; its release page is.
std::string choose_download(const Json& downloads) {
    if (has_members(downloads)) {
        const auto it = downloads.find("page");
        if (it != downloads.end() && it->is_string()) {
            std::string url(trim_unicode_whitespace(it->get_ref<const std::string&>()));
            if (!url.empty()) return url;
        }
    }
    return std::string(settings::RELEASES_PAGE_URL);
}

}  // namespace

std::vector<std::uint32_t> parse_version(std::string_view text) {
    std::string_view rest = trim_unicode_whitespace(text);
    while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
    while (!rest.empty() && rest.front() == 'V') rest.remove_prefix(1);
    rest = rest.substr(0, rest.find_first_of("+-"));

    std::vector<std::uint32_t> numbers;
    while (true) {
        const auto dot = rest.find('.');
        const std::string_view piece = rest.substr(0, dot);
        std::uint64_t value = 0;
        bool ok = !piece.empty();
        for (const char c : piece) {
            if (c < '0' || c > '9' || value > 0xffff'ffffu) {
                ok = false;
                break;
            }
            value = value * 10 + std::uint64_t(c - '0');
        }
        numbers.push_back(ok && value <= 0xffff'ffffu ? std::uint32_t(value) : 0);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return numbers;
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
    const auto x = parse_version(a);
    const auto y = parse_version(b);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint32_t p = i < x.size() ? x[i] : 0;
        const std::uint32_t q = i < y.size() ? y[i] : 0;
        if (p != q) return p <=> q;
    }
    return std::strong_ordering::equal;
}

std::string version_origin(const ServiceConfig& config) {
    std::string origin = env_text("OSTREL_URL")
                             .or_else([] { return env_text("VITE_OSTREL_URL"); })
                             .value_or(config.origin);
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    return origin;
}

Result<std::string> check_desktop_update(const ServiceConfig& config,
                                         const std::string& own_version) {
    auto client = HttpClient::create();
    if (!client) return fail(client.error());
    auto request = make_request("GET", version_origin(config) + "/api/desktop/version/",
                                config.version_timeout);
    request.headers.emplace_back("Accept", "application/json");
    auto response = client->send(request);
    if (!response) return fail(kVersionUnreachable + response.error());
    if (!is_2xx(response->status)) return fail(kVersionStatus + status_text(response->status));
    auto body = decode_json_body(response->body);
    if (!body) return fail(kVersionInvalid + body.error());
    if (has_members(*body)) {
        if (auto it = body->find("success");
            it != body->end() && it->is_boolean() && !it->get<bool>())
            return fail(envelope_error(*body, kVersionFailed));
    }

    const Json record = has_members(*body) && body->contains("data") ? (*body)["data"] : *body;
    const auto member = [&](const char* key) { return find_member(record, key); };
    const auto text_or = [&](const char* key, const std::string& fallback, bool non_empty) {
        const Json* value = member(key);
        if (!value || !value->is_string()) return fallback;
        std::string text = value->get<std::string>();
        return non_empty && text.empty() ? fallback : text;
    };

    const std::string latest = text_or("latest_version", own_version, false);
    const std::string minimum = text_or("min_version", "0.0.0", false);
    const std::string notes = text_or("release_notes", "", true);
    const Json* released = member("released_at");
    const Json released_at =
        released && released->is_string() && !released->get<std::string>().empty() ? *released
                                                                                   : Json(nullptr);
    const Json downloads = member("downloads") ? *member("downloads") : Json::object();

    const bool force = compare_versions(own_version, minimum) == std::strong_ordering::less;
    const bool available =
        force || compare_versions(own_version, latest) == std::strong_ordering::less;
    return "{\"localVersion\":" + dump_json(Json(own_version)) +
           ",\"latestVersion\":" + dump_json(Json(latest)) + ",\"minVersion\":" + dump_json(Json(minimum)) +
           ",\"updateAvailable\":" + (available ? "true" : "false") +
           ",\"forceUpdate\":" + (force ? "true" : "false") +
           ",\"releaseNotes\":" + dump_json(Json(notes)) + ",\"releasedAt\":" + dump_json(released_at) +
           ",\"downloadUrl\":" + dump_json(Json(choose_download(downloads))) +
           ",\"downloads\":" + dump_json(downloads) + "}";
}

}  // namespace tarvelle::cloud
