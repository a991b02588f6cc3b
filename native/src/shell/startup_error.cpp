#include "shell/startup_error.h"

#include <cstdio>

namespace tarvelle::shell {

void show_startup_error(const std::string& message, const MessageBoxFn& message_box) {
    const std::string line = "tarvelle startup error: " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (message_box) message_box("岚序笔记启动失败", message);
}

}  // namespace tarvelle::shell
