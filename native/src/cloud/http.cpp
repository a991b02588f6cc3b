#include "cloud/http.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

namespace tarvelle::cloud {

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t collect_body(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

std::string transport_error(const std::string& url, CURLcode code, const char* detail) {
    std::string text = "request to " + url + " failed: " + curl_easy_strerror(code);
    std::string extra = detail ? detail : "";
    while (!extra.empty() && (extra.back() == '\n' || extra.back() == ' ')) extra.pop_back();
    if (!extra.empty() && extra != curl_easy_strerror(code)) text += " (" + extra + ")";
    return text;
}

// Refuses what curl would otherwise guess at: an address without a scheme, or one that is not
// http or https.
Status check_url(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) return fail("request to " + url + " failed: out of memory");
    CURLUcode code = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
    std::string error;
    if (code != CURLUE_OK) {
        error = std::string("invalid URL: ") + curl_url_strerror(code);
    } else {
        char* scheme = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
            const std::string s = scheme;
            if (s != "http" && s != "https") error = "unsupported URL scheme " + s;
        }
        curl_free(scheme);
    }
    curl_url_cleanup(parsed);
    if (!error.empty()) return fail("request to " + url + " failed: " + error);
    return {};
}

}  // namespace

struct HttpClient::Handle {
    CURL* curl = nullptr;
    ~Handle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create() {
    global_init();
    auto handle = std::make_unique<Handle>();
    handle->curl = curl_easy_init();
    if (!handle->curl) return fail("could not create the HTTP client");
    return HttpClient(std::move(handle));
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
    if (auto ok = check_url(request.url); !ok) return fail(ok.error());

    CURL* curl = handle_->curl;
    curl_easy_reset(curl);  // keeps the connection cache
    char error_buffer[CURL_ERROR_SIZE];
    error_buffer[0] = '\0';
    HttpResponse response;

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // curl would otherwise add "Expect: 100-continue" to larger bodies.
    if (request.body) headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    if (request.timeout) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(request.timeout->count()));
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (code != CURLE_OK) return fail(transport_error(request.url, code, error_buffer));
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

Result<HttpResponse> http_send(const HttpRequest& request) {
    auto client = HttpClient::create();
    if (!client) return fail(client.error());
    return client->send(request);
}

std::string status_text(long status) {
    const char* phrase = nullptr;
    switch (status) {
        case 100: phrase = "Continue"; break;
        case 101: phrase = "Switching Protocols"; break;
        case 102: phrase = "Processing"; break;
        case 103: phrase = "Early Hints"; break;
        case 200: phrase = "OK"; break;
        case 201: phrase = "Created"; break;
        case 202: phrase = "Accepted"; break;
        case 203: phrase = "Non-Authoritative Information"; break;
        case 204: phrase = "No Content"; break;
        case 205: phrase = "Reset Content"; break;
        case 206: phrase = "Partial Content"; break;
        case 207: phrase = "Multi-Status"; break;
        case 208: phrase = "Already Reported"; break;
        case 226: phrase = "IM Used"; break;
        case 300: phrase = "Multiple Choices"; break;
        case 301: phrase = "Moved Permanently"; break;
        case 302: phrase = "Found"; break;
        case 303: phrase = "See Other"; break;
        case 304: phrase = "Not Modified"; break;
        case 305: phrase = "Use Proxy"; break;
        case 307: phrase = "Temporary Redirect"; break;
        case 308: phrase = "Permanent Redirect"; break;
        case 400: phrase = "Bad Request"; break;
        case 401: phrase = "Unauthorized"; break;
        case 402: phrase = "Payment Required"; break;
        case 403: phrase = "Forbidden"; break;
        case 404: phrase = "Not Found"; break;
        case 405: phrase = "Method Not Allowed"; break;
        case 406: phrase = "Not Acceptable"; break;
        case 407: phrase = "Proxy Authentication Required"; break;
        case 408: phrase = "Request Timeout"; break;
        case 409: phrase = "Conflict"; break;
        case 410: phrase = "Gone"; break;
        case 411: phrase = "Length Required"; break;
        case 412: phrase = "Precondition Failed"; break;
        case 413: phrase = "Payload Too Large"; break;
        case 414: phrase = "URI Too Long"; break;
        case 415: phrase = "Unsupported Media Type"; break;
        case 416: phrase = "Range Not Satisfiable"; break;
        case 417: phrase = "Expectation Failed"; break;
        case 418: phrase = "I'm a teapot"; break;
        case 421: phrase = "Misdirected Request"; break;
        case 422: phrase = "Unprocessable Entity"; break;
        case 423: phrase = "Locked"; break;
        case 424: phrase = "Failed Dependency"; break;
        case 425: phrase = "Too Early"; break;
        case 426: phrase = "Upgrade Required"; break;
        case 428: phrase = "Precondition Required"; break;
        case 429: phrase = "Too Many Requests"; break;
        case 431: phrase = "Request Header Fields Too Large"; break;
        case 451: phrase = "Unavailable For Legal Reasons"; break;
        case 500: phrase = "Internal Server Error"; break;
        case 501: phrase = "Not Implemented"; break;
        case 502: phrase = "Bad Gateway"; break;
        case 503: phrase = "Service Unavailable"; break;
        case 504: phrase = "Gateway Timeout"; break;
        case 505: phrase = "HTTP Version Not Supported"; break;
        case 506: phrase = "Variant Also Negotiates"; break;
        case 507: phrase = "Insufficient Storage"; break;
        case 508: phrase = "Loop Detected"; break;
        case 510: phrase = "Not Extended"; break;
        case 511: phrase = "Network Authentication Required"; break;
        default: break;
    }
    char code[16];
    std::snprintf(code, sizeof code, "%03ld", status);
    return std::string(code) + " " + (phrase ? phrase : "<unknown status code>");
}

Result<Json> decode_json_body(const std::string& body) {
    try {
        return Json::parse(body);
    } catch (const Json::exception& e) {
        return fail(std::string("error decoding response body: ") + e.what());
    }
}

void set_json_body(HttpRequest& request, const std::string& json_text) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = json_text;
}

void set_bearer(HttpRequest& request, const std::string& token) {
    request.headers.emplace_back("Authorization", "Bearer " + token);
}

}  // namespace tarvelle::cloud
