#include "web/url.h"

#include "common/curl_url.h"

namespace tarvelle::web {

Result<ParsedUrl> parse_url(const std::string& text) {
    auto url = CurlUrl::make();
    if (!url) return fail("out of memory");
    const CURLUcode rc = url->set(text, CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));

    ParsedUrl parsed;
    parsed.text = text;
    parsed.host = url->part(CURLUPART_HOST);
    if (parsed.host) {
        if (parsed.host->empty()) {
            parsed.host.reset();
        } else {
            // Host names compare in their canonical lower-case form, as browsers hand them over.
            for (char& c : *parsed.host)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    parsed.path = url->part(CURLUPART_PATH).value_or("/");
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
