#include "web/url.h"

#include <memory>

#include <curl/curl.h>

namespace tarvelle::web {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> get_part(CURLU* url, CURLUPart part) {
    char* out = nullptr;
    if (curl_url_get(url, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string text(out);
    curl_free(out);
    return text;
}

}  // namespace

Result<ParsedUrl> parse_url(const std::string& text) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return fail("out of memory");
    const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));

    ParsedUrl parsed;
    parsed.text = text;
    parsed.host = get_part(url.get(), CURLUPART_HOST);
    if (parsed.host) {
        if (parsed.host->empty()) {
            parsed.host.reset();
        } else {
            // Host names compare in their canonical lower-case form, as browsers hand them over.
            for (char& c : *parsed.host)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    parsed.path = get_part(url.get(), CURLUPART_PATH).value_or("/");
    return parsed;
}

ParsedUrl parse_url_lenient(const std::string& text) {
    auto parsed = parse_url(text);
    if (parsed) return *parsed;
    return ParsedUrl{text, std::nullopt, ""};
}

bool is_workspace_path(const std::string& path) {
    return path == "/app" || path.starts_with("/app/");
}

}  // namespace tarvelle::web
