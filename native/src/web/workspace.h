#pragma once
// The service's workspace shown in the child web view "notes-workspace" of the main window,
// laid over the front end's host element.
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/command.h"
#include "shell/shell.h"
#include "web/rect_payload.h"

namespace tarvelle::web {

inline constexpr std::string_view kWorkspaceView = "notes-workspace";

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
