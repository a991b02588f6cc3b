/*
 * Sends HTTP requests over one reusable curl easy handle and returns the status and body, or a
 * text naming the URL and curl's error. create runs curl's process-wide setup once and makes the
 * handle. send checks the URL, resets the handle, applies headers, body, method, time-out and stop
 * check, performs the transfer and frees the header list. The Handle owns the easy handle, and the
 * client owns the Handle, so the connection cache lives as long as the client. http_send makes a
 * throwaway client for a single request.
 */
#include "cloud/http.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "common/curl_url.h"

namespace tarvelle::cloud {

namespace {

// call_once makes curl_global_init run once per process, however many clients are created and from
// however many threads.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Appends each chunk to the string set as WRITEDATA; returning the full byte count tells curl the
// chunk was taken, and any other count would abort the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Non-zero makes curl abort the transfer.
int check_stop(void* token, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // The token is the request's own member; send holds the request by reference through the whole
    // perform call, so the pointer stays valid.
    return static_cast<const std::stop_token*>(token)->stop_requested() ? 1 : 0;
}

// Adds the error buffer's detail in parentheses only if, after trailing newlines and spaces are
// trimmed, it is non-empty and differs from curl's own message for the code.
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
    auto parsed = CurlUrl::make();
    // An empty result from make is reported as out of memory, before any parsing.
    if (!parsed) return fail("request to " + url + " failed: out of memory");
    const CURLUcode code = parsed->set(url);
    std::string error;
    if (code != CURLUE_OK) {
        error = std::string("invalid URL: ") + curl_url_strerror(code);
    } else if (const auto scheme = parsed->part(CURLUPART_SCHEME);
               scheme && *scheme != "http" && *scheme != "https") {
        error = "unsupported URL scheme " + *scheme;
    }
    if (!error.empty()) return fail("request to " + url + " failed: " + error);
    return {};
}

}  // namespace

// The destructor frees the handle only if curl_easy_init succeeded, so a failed create leaves
// nothing to clean up.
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
    // The URL is refused before the handle is touched, so nothing is sent for it.
    if (auto ok = check_url(request.url); !ok) return fail(ok.error());

    CURL* curl = handle_->curl;
    // Clears every option left by the previous request, so nothing carries over between requests
    // of one sequence.
    curl_easy_reset(curl);  // keeps the connection cache
    // curl writes its detail text here during perform; setting the first byte first makes a
    // missing detail read as empty.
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
    // Stops curl from using signals for its time-outs, which matters when requests run on several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A null encoding sends no Accept-Encoding header and leaves the body undecoded.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    if (request.timeout) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(request.timeout->count()));
    // The progress callback is wired only when the token can ever be stopped; NOPROGRESS set to 0
    // is what makes curl call it.
    if (request.stop.stop_possible()) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_stop);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &request.stop);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    // POSTFIELDS with an explicit size sends the bytes as they are, including any zero bytes. curl
    // sends this as a POST, and CUSTOMREQUEST renames the method for PUT, PATCH and the like.
    if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        if (request.method != "POST")
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
    } else if (request.method == "HEAD") {
        // Without NOBODY, curl would wait for a body that a HEAD answer never carries.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    // The error buffer is a local array, so the handle must stop pointing at it before send
    // returns.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (code != CURLE_OK) return fail(transport_error(request.url, code, error_buffer));
    // Any status, including 4xx and 5xx, counts as an answer rather than a failure.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

// Each call builds a fresh client, so no connection is shared with other requests.
Result<HttpResponse> http_send(const HttpRequest& request) {
    auto client = HttpClient::create();
    if (!client) return fail(client.error());
    return client->send(request);
}

}  // namespace tarvelle::cloud
