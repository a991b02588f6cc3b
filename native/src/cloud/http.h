#pragma once
// HTTP requests on libcurl: one client per request sequence, no retries.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace tarvelle::cloud {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;               // sent as is
    std::optional<std::chrono::milliseconds> timeout;  // whole request; none = no limit
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// Fails only when no answer arrived (connection, TLS, time-out); the text is curl's message with
// its detail. Any HTTP status is an answer.
Result<HttpResponse> http_send(const HttpRequest& request);

// "200 OK", "404 Not Found", ... and "<unknown status code>" for a status with no standard phrase.
std::string status_text(long status);

}  // namespace tarvelle::cloud
