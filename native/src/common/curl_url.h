#pragma once
// curl's URL parser behind one handle type: the handle is freed with it, and each part comes
// back as text.
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace tarvelle {

class CurlUrl {
public:
    // A fresh handle; nothing when curl cannot allocate one (out of memory).
    static std::optional<CurlUrl> make();

    // Parses `text` into the handle (curl_url_set on the whole URL) and answers curl's code;
    // curl_url_strerror gives its text.
    CURLUcode set(const std::string& text, unsigned int flags = 0);
    // One part of the parsed URL (curl_url_get with `flags`); nothing when curl has none.
    std::optional<std::string> part(CURLUPart which, unsigned int flags = 0) const;

private:
    struct Free {
        void operator()(CURLU* url) const { curl_url_cleanup(url); }
    };
    explicit CurlUrl(CURLU* url) : url_(url) {}
    std::unique_ptr<CURLU, Free> url_;
};

}  // namespace tarvelle
