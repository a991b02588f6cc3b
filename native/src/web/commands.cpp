// The web-view commands: the workspace view, login, logout and the session probe. Each runs as
// a task on a worker thread; its web-view operations are carried out by the shell on the UI
// thread while it waits.
#include "app/commands.h"

#include "web/login.h"
#include "web/logout.h"
#include "web/workspace.h"

namespace tarvelle::app {

namespace {

void answer_status(const shell::CommandCall& call, const Status& status) {
    if (status) call.resolve(Json());
    else call.reject(status.error());
}

// A row whose body takes no arguments and answers null or an error text.
CommandSpec plain(std::string_view name, Status (*body)(shell::Shell&)) {
    return {name, CommandKind::Async,
            [body](shell::Shell& shell, const shell::CommandCall& call) { answer_status(call, body(shell)); }};
}

void show_notes_workspace(shell::Shell& shell, const shell::CommandCall& call) {
    auto raw = shell::arg_value(call, "rect");
    if (!raw) return call.reject(raw.error());
    auto rect = web::rect_payload_from_json(*raw);
    if (!rect) return call.reject(shell::argument_error(call.name(), "rect", rect.error()));
    answer_status(call, web::show_notes_workspace(shell, *rect));
}

}  // namespace

std::vector<CommandSpec> web_commands() {
    return {
        {"show_notes_workspace", CommandKind::Async, show_notes_workspace},
        plain("hide_notes_workspace", web::hide_notes_workspace),
        plain("close_notes_workspace", web::close_notes_workspace_webview),
        plain("invalidate_notes_workspace", web::close_notes_workspace_webview),
        plain("reload_notes_workspace", web::reload_notes_workspace),
        plain("open_login_window", web::open_login_window),
        plain("open_logout_window", web::open_logout_window),
        {"check_session", CommandKind::Async, web::check_session},
    };
}

}  // namespace tarvelle::app
