#include "web/login.h"

#include "common/utf8.h"
#include "config/settings.h"
#include "db/store.h"
#include "db/store_access.h"
#include "web/auth_views.h"
#include "web/text.h"
#include "web/url.h"
#include "web/web_state.h"
#include "web/workspace.h"

namespace tarvelle::web {

namespace {

const std::string kView(kLoginView);

void emit_quietly(shell::Shell& shell, const std::string& event, const Json& payload) {
    try {
        shell.emit(event, payload);
    } catch (...) {
    }
}

void workspace_ready_task(shell::Shell& shell, const std::shared_ptr<LoginSession>& session) {
    WebState& state = web_state(shell);
    {
        std::lock_guard lock(state.login_mutex);
        // A later login reuses the label; its view is not ours to close.
        if (state.login_generation == session->generation && shell.has_webview(kView))
            (void)shell.close_webview(kView);
    }
    emit_quietly(shell, "auth:workspace-ready", Json());
}

void login_fallback_task(shell::Shell& shell, const std::shared_ptr<LoginSession>& session) {
    if (session->completed.load()) return;
    complete_login(shell, session, std::string(kPlaceholderUser));
}

void handle_device_report(shell::Shell& shell, std::string_view base64) {
    auto report = decode_device_report(base64);
    if (!report) return;
    auto intake = device_intake(*report, now_instant());
    if (!intake) return;
    if (auto db = db::require_db(shell)) {
        (void)db::save_sync_tokens(**db, intake->device_id, intake->access_token,
                                   intake->refresh_token, intake->access_expires_at);
        (void)db::update_local_user(**db, Json{{"cloudLinked", true}, {"syncEnabled", true}});
    }
    emit_quietly(shell, "auth:device-tokens", *report);
}

}  // namespace

void complete_login(shell::Shell& shell, const std::shared_ptr<LoginSession>& session,
                    const std::string& name) {
    bool expected = false;
    if (!session->completed.compare_exchange_strong(expected, true)) return;
    (void)close_notes_workspace_webview(shell);
    std::string username(trim_unicode_whitespace(name));
    if (username.empty()) username = kPlaceholderUser;
    emit_quietly(shell, "auth:success", Json{{"username", username}});
    shell.runtime().run_after(web_state(shell).timings.workspace_ready,
                              [&shell, session] { workspace_ready_task(shell, session); });
}

void on_login_page_load(shell::Shell& shell, const std::shared_ptr<LoginSession>& session,
                        shell::PageLoadPhase phase, const std::string& url) {
    if (phase != shell::PageLoadPhase::Finished) return;
    (void)shell.eval_webview(kView, std::string(home_link_script()));
    const ParsedUrl page = parse_url_lenient(url);
    if (!is_allowed_host(page) || !is_workspace_path(page.path)) return;
    inject_page_scripts(shell, kView);
    shell.runtime().run_after(web_state(shell).timings.login_fallback,
                              [&shell, session] { login_fallback_task(shell, session); });
}

void on_login_title_changed(shell::Shell& shell, const std::shared_ptr<LoginSession>& session,
                            const std::string& title) {
    if (title.size() < kUserTag.size()) return;
    if (title.size() >= kDeviceTag.size() && title.starts_with(kDeviceTag)) {
        handle_device_report(shell, std::string_view(title).substr(kDeviceTag.size()));
        return;
    }
    if (title.starts_with(kUserTag)) complete_login(shell, session, title.substr(kUserTag.size()));
}

Status open_login_window(shell::Shell& shell) {
    WebState& state = web_state(shell);
    std::lock_guard lock(state.login_mutex);

    if (shell.has_webview(kView)) (void)shell.close_webview(kView);
    if (shell.has_webview(std::string(kWorkspaceView)))
        (void)shell.hide_webview(std::string(kWorkspaceView));

    const std::string url = std::string(settings::WEB_ORIGIN) + "/account/login/?next=%2Fapp%2F";
    if (auto parsed = parse_url(url); !parsed) return fail(parsed.error());
    auto frame = main_window_geometry(shell);
    if (!frame) return fail(frame.error());
    if (!shell.has_window(std::string(kMainWindow))) return fail(std::string(kNoMainWindow));

    auto session = std::make_shared<LoginSession>();
    session->generation = ++state.login_generation;

    shell::WebViewSpec spec = auth_view_spec(shell, kView, url, *frame);
    spec.handlers.on_page_load = [&shell, session](shell::PageLoadPhase phase, const std::string& page) {
        on_login_page_load(shell, session, phase, page);
    };
    spec.handlers.on_title_changed = [&shell, session](const std::string& title) {
        on_login_title_changed(shell, session, title);
    };
    return shell.create_webview(std::string(kMainWindow), std::move(spec));
}

}  // namespace tarvelle::web
