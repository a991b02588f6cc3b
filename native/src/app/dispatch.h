#pragma once
// Command rows matched by exact name: synchronous rows run inside the call, asynchronous ones
// on a detached runtime task.
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "common/result.h"

namespace tarvelle::app {

class CommandTable {
public:
    // Refuses two rows of one name: one of them would silently never run.
    static Result<CommandTable> make(std::vector<CommandSpec> rows);
    // False (and no answer) for a name no row has.
    bool dispatch(shell::Shell& shell, const shell::CommandCall& call) const;
    // Every row's name and kind, sorted by name.
    std::vector<std::pair<std::string_view, CommandKind>> kinds() const;

private:
    CommandTable() = default;
    std::unordered_map<std::string_view, CommandSpec> rows_;
};

// The application's rows from every module, put together once.
const Result<CommandTable>& application_commands();

}  // namespace tarvelle::app
