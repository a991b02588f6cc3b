#include "common/curl_url.h"

namespace tarvelle {

std::optional<CurlUrl> CurlUrl::make() {
    CURLU* url = curl_url();
    if (!url) return std::nullopt;
    return CurlUrl(url);
}

CURLUcode CurlUrl::set(const std::string& text, unsigned int flags) {
    return curl_url_set(url_.get(), CURLUPART_URL, text.c_str(), flags);
}

std::optional<std::string> CurlUrl::part(CURLUPart which, unsigned int flags) const {
    char* out = nullptr;
    if (curl_url_get(url_.get(), which, &out, flags) != CURLUE_OK || out == nullptr) {
        curl_free(out);
        return std::nullopt;
    }
    std::string text(out);
    curl_free(out);
    return text;
}

}  // namespace tarvelle
