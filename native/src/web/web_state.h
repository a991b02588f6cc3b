#pragma once
// State the web-view module keeps per shell: which login and session-probe view is the current
// one (a label is reused by closing the old view first, and the delayed work of an old view must
// not touch its successor), the lock that serialises logouts, and the delays, which tests
// shorten.
#include <chrono>
#include <cstdint>
#include <mutex>

#include "shell/shell.h"

namespace tarvelle::web {

struct WebTimings {
    std::chrono::milliseconds workspace_ready{900};
    std::chrono::milliseconds login_fallback{2500};
    std::chrono::milliseconds session_limit{15000};
};

struct WebState {
    WebTimings timings;

    // Held while the current "auth-login" view is replaced or closed by its own delayed work.
    // Never taken on the UI thread.
    std::mutex login_mutex;
    std::uint64_t login_generation = 0;

    std::mutex probe_mutex;
    std::uint64_t probe_generation = 0;

    // Held while "auth-logout" is replaced, so that two logouts at once do not both create it.
    // Never taken on the UI thread.
    std::mutex logout_mutex;
};

// Registered with the shell on first use.
WebState& web_state(shell::Shell& shell);

}  // namespace tarvelle::web
