#pragma once
// Signing in through the service's own login page in the child web view "auth-login". The
// native side never sees the password: it reads what the injected page scripts report through
// the page's document title.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/rfc3339.h"
#include "shell/shell.h"
#include "web/device_report.h"

namespace tarvelle::web {

inline constexpr std::string_view kLoginView = "auth-login";
inline constexpr std::string_view kPlaceholderUser = "已登录用户";
inline constexpr std::string_view kUserTag = "OSTREL_USER:";
inline constexpr std::string_view kDeviceTag = "OSTREL_DEVICE:";

// Shared by one login view's handlers and the delayed tasks they start. A new view gets a new one.
struct LoginSession {
    std::atomic<bool> completed{false};
    std::uint64_t generation = 0;
};

Status open_login_window(shell::Shell& shell);

void on_login_page_load(shell::Shell& shell, const std::shared_ptr<LoginSession>& session,
                        shell::PageLoadPhase phase, const std::string& url);
void on_login_title_changed(shell::Shell& shell, const std::shared_ptr<LoginSession>& session,
                            const std::string& title);
void complete_login(shell::Shell& shell, const std::shared_ptr<LoginSession>& session,
                    const std::string& name);

}  // namespace tarvelle::web
