#pragma once
// The loopback listener that catches the identity provider's redirect at the end of a sign-in:
// one HTTP request on 127.0.0.1, answered with a small page, its state checked, its code handed
// back. A plain blocking function; it belongs on the runtime's blocking pool.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "config/settings.h"

namespace tarvelle::idp {

inline constexpr std::string_view CALLBACK_SUCCESS_PAGE =
    "<html><body><h3>授权成功，请返回岚序笔记</h3></body></html>";
inline constexpr std::string_view CALLBACK_FAILURE_PAGE =
    "<html><body><h3>授权失败，可关闭此窗口</h3></body></html>";

struct ListenerOptions {
    std::uint16_t port = settings::IDP_CALLBACK_PORT;  // 0 lets the system choose (tests)
    std::chrono::milliseconds wait_limit{180'000};
    std::chrono::milliseconds poll_interval{50};
    std::chrono::milliseconds receive_timeout{2000};
    // Called once the port is bound and listening, with the bound port.
    std::function<void(std::uint16_t)> on_listening;
};

// What one request earns: the page to write (none when its target does not parse as a URL; the
// connection is then closed unanswered) and the listener's result.
struct CallbackVerdict {
    bool answered = false;
    bool success_page = false;
    Result<std::string> result;
};
CallbackVerdict judge_callback_request(std::string_view request_bytes,
                                       std::string_view expected_state);

// The whole HTTP answer carrying the success or the failure page.
std::string callback_answer(bool success);

// Blocks for at most the wait limit (plus one poll) and one read; answers the authorization code
// or an error text.
Result<std::string> run_callback_listener(const std::string& expected_state,
                                          const ListenerOptions& options = {});

}  // namespace tarvelle::idp
