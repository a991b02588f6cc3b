#pragma once
// The application's command table. Each module contributes the rows of its own commands; the
// dispatcher matches names exactly and runs synchronous rows inside the call (UI thread) and
// asynchronous rows as detached tasks on the runtime.
#include <functional>
#include <string_view>
#include <vector>

#include "shell/command.h"
#include "shell/shell.h"

namespace tarvelle::app {

enum class CommandKind { Sync, Async };

struct CommandSpec {
    std::string_view name;
    CommandKind kind;
    // Reads its arguments from the call and answers it exactly once (an async body may answer
    // later, from any thread, by keeping a copy of the call). A body that returns without
    // answering and keeps no copy gets its call rejected.
    std::function<void(shell::Shell&, const shell::CommandCall&)> body;
};

// Rows by module.
std::vector<CommandSpec> local_commands();  // local user, sync switch, unlinking, service address
std::vector<CommandSpec> web_commands();    // workspace, login, logout, session probe
std::vector<CommandSpec> cloud_commands();  // device tokens, statistics, presence, update check
std::vector<CommandSpec> idp_commands();    // identity-provider profile

// The command handler given to the shell. The start-up first checks that the rows could be put
// together (application_commands, app/dispatch.h).
bool dispatch_command(shell::Shell& shell, const shell::CommandCall& call);

}  // namespace tarvelle::app
