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

// What an accepted device report stores.
struct DeviceIntake {
    std::string device_id;
    std::string access_token;
    std::string refresh_token;
    std::string access_expires_at;
};

Status open_login_window(shell::Shell& shell);

void on_login_page_load(shell::Shell& shell, const std::shared_ptr<LoginSession>& session,
                        shell::PageLoadPhase phase, const std::string& url);
void on_login_title_changed(shell::Shell& shell, const std::shared_ptr<LoginSession>& session,
                            const std::string& title);
void complete_login(shell::Shell& shell, const std::shared_ptr<LoginSession>& session,
                    const std::string& name);

// The decoded report object, when the Base64 text after the tag is a valid one.
std::optional<Json> decode_device_report(std::string_view base64);
// Nothing when the object lacks a usable device id or access token, or its expiry cannot be
// written as a date.
std::optional<DeviceIntake> device_intake(const Json& report, Instant now);

}  // namespace tarvelle::web
