#pragma once
// What the loopback listener makes of the one request it reads, and the answer it writes.
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarvelle::idp {

inline constexpr std::string_view CALLBACK_SUCCESS_PAGE =
    "<html><body><h3>授权成功，请返回岚序笔记</h3></body></html>";
inline constexpr std::string_view CALLBACK_FAILURE_PAGE =
    "<html><body><h3>授权失败，可关闭此窗口</h3></body></html>";

// The page to write (none when the request target does not parse as a URL; the connection is
// then closed unanswered) and the listener's result: the code or an error text.
struct CallbackVerdict {
    bool answered;
    bool success_page;
    Result<std::string> result;
};
CallbackVerdict judge_callback_request(std::string_view request_bytes,
                                       std::string_view expected_state);

// The whole HTTP answer carrying the success or the failure page.
std::string callback_answer(bool success);

}  // namespace tarvelle::idp
