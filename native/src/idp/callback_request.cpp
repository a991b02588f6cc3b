#include "idp/callback_request.h"

#include <curl/curl.h>

#include <optional>

#include "common/curl_url.h"
#include "common/percent.h"
#include "common/utf8.h"
#include "idp/text.h"

namespace tarvelle::idp {

namespace {

std::string_view first_line(std::string_view text) {
    const auto lf = text.find('\n');
    if (lf == std::string_view::npos) return text;
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// curl's URL parser refuses raw control bytes, where a browser's parser percent-encodes them in
// the path, query and fragment and goes on; encoding them first keeps such a callback's sign-in
// going, and the query's decoding gives the bytes back.
std::string encode_control_bytes(std::string_view target) {
    return percent_encode(target, [](unsigned char c) { return c >= 0x20 && c != 0x7f; });
}

}  // namespace

std::string callback_answer(bool success) {
    const std::string_view page = success ? CALLBACK_SUCCESS_PAGE : CALLBACK_FAILURE_PAGE;
    std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    answer += std::to_string(page.size());
    answer += "\r\nConnection: close\r\n\r\n";
    answer += page;
    return answer;
}

CallbackVerdict judge_callback_request(std::string_view request_bytes,
                                       std::string_view expected_state) {
    const std::string text = utf8_lossy(request_bytes);
    const auto pieces = split_unicode_whitespace(first_line(text));
    const std::string_view target = pieces.size() > 1 ? pieces[1] : std::string_view{};

    const std::string url = "http://127.0.0.1" + encode_control_bytes(target);
    auto parsed = CurlUrl::make();
    if (!parsed) return {false, false, fail("out of memory")};
    if (const CURLUcode rc = parsed->set(url); rc != CURLUE_OK)
        return {false, false, fail(curl_url_strerror(rc))};

    const std::string query = parsed->part(CURLUPART_QUERY).value_or("");

    std::optional<std::string> state;
    std::optional<std::string> code;
    for (auto& [name, value] : form_decode_pairs(query)) {
        if (name == "state" && !state)
            state = std::move(value);
        else if (name == "code" && !code)
            code = std::move(value);
    }
    const bool code_missing = !code || code->empty();
    const bool state_ok = state && *state == expected_state;

    const bool success = !code_missing && state_ok;
    if (code_missing) return {true, success, fail("回调缺少 code")};
    if (!state_ok) return {true, success, fail("state 校验失败")};
    return {true, success, std::move(*code)};
}

}  // namespace tarvelle::idp
