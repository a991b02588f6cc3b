#include "web/auth_views.h"

#include <algorithm>

#include "config/settings.h"
#include "embedded/kHomeLinkScript.h"
#include "embedded/kUserDeviceScript.h"

namespace tarvelle::web {

Result<AuthFrame> main_window_geometry(shell::Shell& shell) {
    const std::string main(kMainWindow);
    if (!shell.has_window(main)) return fail(std::string(kNoMainWindow));
    auto inner = shell.window_inner_size(main);
    if (!inner) return fail(inner.error());
    auto scale = shell.window_scale_factor(main);
    if (!scale) return fail(scale.error());
    AuthFrame frame;
    frame.width = std::max(static_cast<double>(inner->width) / *scale, 320.0);
    frame.height = std::max(static_cast<double>(inner->height) / *scale, 240.0);
    return frame;
}

bool is_allowed_host(const ParsedUrl& url) {
    if (!url.host) return false;
    return std::ranges::find(settings::SERVICE_HOSTS, std::string_view(*url.host)) !=
           settings::SERVICE_HOSTS.end();
}

bool on_auth_navigation(shell::Shell& shell, const std::string& url) {
    if (is_allowed_host(parse_url_lenient(url))) return true;
    emit_auth_error(shell, "已阻止导航到非白名单域名: " + url);
    return false;
}

void emit_auth_error(shell::Shell& shell, const std::string& message) {
    try {
        shell.emit("auth:error", Json(message));
    } catch (...) {
    }
}

void inject_page_scripts(shell::Shell& shell, const std::string& label) {
    (void)shell.eval_webview(label, std::string(home_link_script()));
    (void)shell.eval_webview(label, std::string(user_device_script()));
}

std::string_view home_link_script() { return embedded::kHomeLinkScript; }
std::string_view user_device_script() { return embedded::kUserDeviceScript; }

shell::WebViewSpec auth_view_spec(shell::Shell& shell, std::string_view label, std::string url,
                                  const AuthFrame& frame) {
    shell::WebViewSpec spec;
    spec.label = std::string(label);
    spec.url = std::move(url);
    spec.x = frame.x;
    spec.y = frame.y;
    spec.width = frame.width;
    spec.height = frame.height;
    spec.handlers.on_navigation = [&shell](const std::string& target) {
        return on_auth_navigation(shell, target);
    };
    return spec;
}

}  // namespace tarvelle::web
