#pragma once
// Command rows matched by exact name: synchronous rows run inside the call, asynchronous ones
// on a detached runtime task.
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/commands.h"

namespace tarvelle::app {

class CommandTable {
public:
    explicit CommandTable(std::vector<CommandSpec> rows);
    // False (and no answer) for a name no row has.
    bool dispatch(shell::Shell& shell, const shell::CommandCall& call) const;

private:
    std::unordered_map<std::string_view, CommandSpec> rows_;
};

}  // namespace tarvelle::app
