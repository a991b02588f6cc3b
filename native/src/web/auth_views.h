#pragma once
// What the three auth web views ("auth-login", "auth-logout", "auth-session") share: the frame
// they are laid in over the main window, their navigation guard, and the page scripts that the
// native side evaluates in the service's pages.
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/shell.h"
#include "web/url.h"

namespace tarvelle::web {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kNoMainWindow = "主窗口不存在";

// Logical pixels of the main window.
struct AuthFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

Result<AuthFrame> main_window_geometry(shell::Shell& shell);

// True exactly when the URL has a host and it is one of the service's hosts.
bool is_allowed_host(const ParsedUrl& url);

// The auth views' navigation guard: true lets the navigation go on. A refused one is reported
// as "auth:error".
bool on_auth_navigation(shell::Shell& shell, const std::string& url);

void emit_auth_error(shell::Shell& shell, const std::string& message);

// A view of `label` at `url` laid over `frame`, with the auth navigation guard installed.
shell::WebViewSpec auth_view_spec(shell::Shell& shell, std::string_view label, std::string url,
                                  const AuthFrame& frame);

// Hands the home-link script and then the user/device script to the view; never waits for them.
void inject_page_scripts(shell::Shell& shell, const std::string& label);

std::string_view home_link_script();
std::string_view user_device_script();

}  // namespace tarvelle::web
