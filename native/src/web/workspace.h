#pragma once
// The service's workspace shown in the child web view "notes-workspace" of the main window,
// laid over the front end's host element.
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/command.h"
#include "shell/shell.h"

namespace tarvelle::web {

inline constexpr std::string_view kWorkspaceView = "notes-workspace";

// Logical pixels of the main window's client area.
struct RectPayload {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// From {x, y, width, height} or [x, y, width, height], any JSON numbers. The error is the
// reason part of the argument error.
Result<RectPayload> rect_payload_from_json(const Json& value);

// Never left of or above the client area's origin, and at least 120 x 120.
RectPayload placed_rect(const RectPayload& rect);

Result<std::string> web_app_url();

// Seven names: the service's hosts, "127.0.0.1" and "localhost".
bool is_workspace_host(const std::string& host);

bool on_workspace_navigation(shell::Shell& shell, const std::string& url);
void on_workspace_page_load(shell::Shell& shell, shell::PageLoadPhase phase, const std::string& url);

Status show_notes_workspace(shell::Shell& shell, const RectPayload& rect);
Status hide_notes_workspace(shell::Shell& shell);
Status close_notes_workspace_webview(shell::Shell& shell);
Status reload_notes_workspace(shell::Shell& shell);

}  // namespace tarvelle::web
