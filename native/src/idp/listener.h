#pragma once
// The loopback listener that catches the identity provider's redirect at the end of a sign-in:
// one HTTP request on 127.0.0.1, answered with a small page, its state checked, its code handed
// back. A plain blocking function; it belongs on the runtime's blocking pool.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "common/result.h"
#include "common/stop.h"
#include "config/settings.h"
#include "idp/callback_request.h"

namespace tarvelle::idp {

struct ListenerOptions {
    std::uint16_t port = settings::IDP_CALLBACK_PORT;  // 0 lets the system choose (tests)
    std::chrono::milliseconds wait_limit{180'000};
    std::chrono::milliseconds poll_interval{50};
    std::chrono::milliseconds receive_timeout{2000};
    // Called once the port is bound and listening, with the bound port.
    std::function<void(std::uint16_t)> on_listening;
    // Looked at on every poll: once stop is requested the wait ends and the port is freed.
    std::stop_token stop = process_stop_token();
};

// Blocks for at most the wait limit (plus one poll) and one read, or until stop is requested;
// answers the authorization code or an error text.
Result<std::string> run_callback_listener(const std::string& expected_state,
                                          const ListenerOptions& options = {});

}  // namespace tarvelle::idp
