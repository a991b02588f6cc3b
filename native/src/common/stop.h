#pragma once
// The process's stop signal, raised once when the process is ending (its run loop is over), so
// that work still waiting (the sign-in redirect listener, requests in flight) gives up instead of
// holding the exit. Waiting work takes a std::stop_token that defaults to this one; tests hand in
// their own.
#include <stop_token>

namespace tarvelle {

std::stop_token process_stop_token();
void request_process_stop();

}  // namespace tarvelle
