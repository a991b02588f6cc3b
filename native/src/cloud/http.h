#pragma once
// HTTP requests on libcurl: one client per request sequence, no retries.
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "common/stop.h"

namespace tarvelle::cloud {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;                   // sent as is
    std::optional<std::chrono::milliseconds> timeout;  // whole request; none = no limit
    // A request in flight is abandoned soon after stop is requested (curl looks about once a
    // second while the peer is silent), so that no request holds up the exit.
    std::stop_token stop = process_stop_token();
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// One client: the requests of one sequence go through it (and may share its connection); a new
// sequence builds a new client.
class HttpClient {
public:
    static Result<HttpClient> create();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    Result<HttpResponse> send(const HttpRequest& request);

private:
    struct Handle;
    explicit HttpClient(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

// Fails only when no answer arrived (connection, TLS, time-out); the text is curl's message with
// its detail. Any HTTP status is an answer. Uses a client of its own.
Result<HttpResponse> http_send(const HttpRequest& request);

// "200 OK", "404 Not Found", ... and "<unknown status code>" for a status with no standard phrase.
std::string status_text(long status);

// The answer body as JSON; the error text carries the JSON reader's message.
Result<Json> decode_json_body(const std::string& body);

inline HttpRequest make_request(std::string method, std::string url,
                                std::optional<std::chrono::milliseconds> timeout) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.timeout = timeout;
    return request;
}

inline constexpr const char* kTokenNotSendable = "令牌含有控制字符，请求未发送";

// A request with a JSON body ("Content-Type: application/json").
void set_json_body(HttpRequest& request, const std::string& json_text);
// "Authorization: Bearer " and the token. Tokens come from service pages and answers, so from
// outside: one holding a control character (below 0x20, or 0x7F) could end the header and start
// others, and is refused with kTokenNotSendable; the request is then not to be sent.
[[nodiscard]] Status set_bearer(HttpRequest& request, const std::string& token);

}  // namespace tarvelle::cloud
