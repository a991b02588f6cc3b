#include "web/workspace.h"

#include <algorithm>
#include <array>

#include "config/settings.h"
#include "web/auth_views.h"
#include "web/login.h"
#include "web/url.h"

namespace tarvelle::web {

namespace {

const std::string kView(kWorkspaceView);

}  // namespace

Result<std::string> web_app_url() {
    const std::string url(settings::WEB_APP_URL);
    auto parsed = parse_url(url);
    if (!parsed) return fail(parsed.error());
    return url;
}

bool is_workspace_host(const std::string& host) {
    if (host == "127.0.0.1" || host == "localhost") return true;
    return std::ranges::find(settings::SERVICE_HOSTS, std::string_view(host)) !=
           settings::SERVICE_HOSTS.end();
}

bool on_workspace_navigation(shell::Shell& shell, const std::string& url) {
    const ParsedUrl parsed = parse_url_lenient(url);
    std::string_view path = parsed.path;
    while (path.ends_with('/')) path.remove_suffix(1);
    if (path.ends_with("/__desk__/overview")) {
        try {
            shell.emit("desk:go-home", Json());
        } catch (...) {
        }
        return false;
    }
    if (!parsed.host) return false;
    return is_workspace_host(*parsed.host);
}

void on_workspace_page_load(shell::Shell& shell, shell::PageLoadPhase phase, const std::string&) {
    if (phase != shell::PageLoadPhase::Finished) return;
    (void)shell.eval_webview(kView, std::string(home_link_script()));
}

Status show_notes_workspace(shell::Shell& shell, const RectPayload& rect) {
    if (!shell.has_window(std::string(kMainWindow))) return fail(std::string(kNoMainWindow));
    if (shell.has_webview(std::string(kLoginView))) (void)shell.close_webview(std::string(kLoginView));
    const RectPayload placed = placed_rect(rect);

    if (shell.has_webview(kView)) {
        if (auto st = shell.set_webview_position(kView, placed.x, placed.y); !st) return st;
        if (auto st = shell.set_webview_size(kView, placed.width, placed.height); !st) return st;
        if (auto st = shell.show_webview(kView); !st) return st;
        (void)shell.eval_webview(kView, std::string(home_link_script()));
        return {};
    }

    auto url = web_app_url();
    if (!url) return fail(url.error());
    shell::WebViewSpec spec;
    spec.label = kView;
    spec.url = *url;
    spec.x = placed.x;
    spec.y = placed.y;
    spec.width = placed.width;
    spec.height = placed.height;
    spec.handlers.on_page_load = [&shell](shell::PageLoadPhase phase, const std::string& page) {
        on_workspace_page_load(shell, phase, page);
    };
    spec.handlers.on_navigation = [&shell](const std::string& target) {
        return on_workspace_navigation(shell, target);
    };
    return shell.create_webview(std::string(kMainWindow), std::move(spec));
}

Status hide_notes_workspace(shell::Shell& shell) {
    if (!shell.has_webview(kView)) return {};
    return shell.hide_webview(kView);
}

Status close_notes_workspace_webview(shell::Shell& shell) {
    if (!shell.has_webview(kView)) return {};
    return shell.close_webview(kView);
}

Status reload_notes_workspace(shell::Shell& shell) {
    if (!shell.has_webview(kView)) return {};
    auto url = web_app_url();
    if (!url) return fail(url.error());
    return shell.navigate_webview(kView, *url);
}

}  // namespace tarvelle::web
