#pragma once
// Signing out through the service's logout page ("auth-logout"), and the hidden session probe
// ("auth-session") that tells whether the service still has a signed-in web session.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/command.h"
#include "shell/shell.h"

namespace tarvelle::web {

inline constexpr std::string_view kLogoutView = "auth-logout";
inline constexpr std::string_view kSessionView = "auth-session";

struct LogoutSession {
    std::atomic<bool> completed{false};
};

// "/", or a path under "/account/login" or "/account/logout".
bool is_signed_out_path(const std::string& path);

Status open_logout_window(shell::Shell& shell);
void on_logout_page_load(shell::Shell& shell, const std::shared_ptr<LogoutSession>& session,
                         shell::PageLoadPhase phase, const std::string& url);

// Answers the call with {"authenticated": bool, "username": null} once the probe's page has
// given its verdict, its view went away, or the time limit passed; or with an error text. Keeps
// a copy of the call and returns at once: no thread waits for the verdict.
void check_session(shell::Shell& shell, const shell::CommandCall& call);

}  // namespace tarvelle::web
