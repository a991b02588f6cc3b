#pragma once
// The failed-start report, used by start-up and by the setup step alike.
#include <functional>
#include <string>

namespace tarvelle::shell {

// The message of a shell that could not be built or run starts so; the shell's reason follows.
inline constexpr const char* kShellFailed = "应用启动失败：\n";

using MessageBoxFn = std::function<void(const std::string& caption, const std::string& text)>;

// One line "tarvelle startup error: MESSAGE" on standard error, then the modal message box
// captioned "岚序笔记启动失败"; returns once it is dismissed.
void show_startup_error(const std::string& message, const MessageBoxFn& message_box);

}  // namespace tarvelle::shell
