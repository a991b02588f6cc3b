// The parts of a request and of an answer that need no transport: the request's JSON body and
// bearer header, the status line's text and the answer body read as JSON. Kept apart from the
// curl client so that the answer readers can be driven without a network.
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "cloud/http.h"

namespace tarvelle::cloud {

namespace {

struct Reason {
    long code;
    const char* phrase;
};

// clang-format off
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};
// clang-format on

// Where the reader stops on `body`, as "line 1, column 5", as its parse errors give it.
std::string fault_position(const std::string& body) {
    struct Stop : Json::json_sax_t {
        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool number_integer(number_integer_t) override { return true; }
        bool number_unsigned(number_unsigned_t) override { return true; }
        bool number_float(number_float_t, const string_t&) override { return true; }
        bool string(string_t&) override { return true; }
        bool binary(binary_t&) override { return true; }
        bool start_object(std::size_t) override { return true; }
        bool key(string_t&) override { return true; }
        bool end_object() override { return true; }
        bool start_array(std::size_t) override { return true; }
        bool end_array() override { return true; }
        bool parse_error(std::size_t position, const std::string&,
                         const nlohmann::detail::exception&) override {
            at = position;
            return false;
        }
        std::size_t at = 0;
    } stop;
    Json::sax_parse(body, &stop);
    const std::size_t at = std::min(stop.at, body.size());
    const std::size_t line_start = at == 0 ? 0 : body.rfind('\n', at - 1) + 1;  // npos + 1 is 0
    const auto lines =
        std::count(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    return "line " + std::to_string(lines + 1) + ", column " + std::to_string(at - line_start);
}

}  // namespace

std::string status_text(long status) {
    const char* phrase = "<unknown status code>";
    for (const auto& reason : kReasons)
        if (reason.code == status) phrase = reason.phrase;
    char code[24];
    std::snprintf(code, sizeof code, "%03ld", status);
    return std::string(code) + " " + phrase;
}

Result<Json> decode_json_body(const std::string& body) {
    try {
        return Json::parse(body);
    } catch (const Json::parse_error& e) {
        // The reader ends its message with the bytes it last read, which may be a token's; the
        // position before them is enough to find the fault.
        std::string what = e.what();
        if (const auto lexeme = what.find("; last read: "); lexeme != std::string::npos)
            what.resize(lexeme);
        return fail("error decoding response body: " + what);
    } catch (const Json::exception& e) {
        // Its other faults (a number too large) quote the value and give no position.
        std::string what = e.what();
        if (const auto quoted = what.find(" '"); quoted != std::string::npos) what.resize(quoted);
        if (what.ends_with(" parsing"))
            what.resize(what.size() - std::string_view(" parsing").size());
        return fail("error decoding response body: " + what + " at " + fault_position(body));
    }
}

void set_json_body(HttpRequest& request, const std::string& json_text) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = json_text;
}

Status set_bearer(HttpRequest& request, const std::string& token) {
    for (const unsigned char c : token)
        if (c < 0x20 || c == 0x7f) return fail(kTokenNotSendable);
    request.headers.emplace_back("Authorization", "Bearer " + token);
    return {};
}

}  // namespace tarvelle::cloud
