#pragma once
// What start-up needs from the concrete shell (the Qt WebEngine one in the client).
#include <functional>
#include <string>

#include "common/result.h"
#include "shell/command.h"
#include "shell/context.h"

namespace tarvelle::shell {

struct ShellHooks {
    SetupHook setup;          // called once on the UI thread after window "main" exists
    CommandHandler commands;  // the application's command handler
};

struct Platform {
    // Builds the shell from the context, creates window "main", calls the setup hook and runs
    // the event loop. Answers the loop's exit code, or the error text when the shell could not
    // be built or run. A failing setup hook ends the process with exit code 101 after the line
    // "Failed to setup app: error encountered during setup hook: TEXT" on standard error.
    std::function<Result<int>(AppContext, ShellHooks)> run_shell;
    // The failed-start message box (modal, error icon, one OK button), usable before and
    // without a running shell.
    std::function<void(const std::string& caption, const std::string& text)> message_box;
};

}  // namespace tarvelle::shell
