#include "app/dispatch.h"

#include <algorithm>
#include <exception>
#include <string>

namespace tarvelle::app {
namespace {

using ModuleRows = std::vector<CommandSpec> (*)();
// Each module's rows join here.
constexpr ModuleRows kModules[] = {
    local_commands,
    web_commands,
    cloud_commands,
    idp_commands,
};

std::vector<CommandSpec> all_commands() {
    std::vector<CommandSpec> rows;
    for (ModuleRows module : kModules) {
        auto more = module();
        rows.insert(rows.end(), std::make_move_iterator(more.begin()),
                    std::make_move_iterator(more.end()));
    }
    return rows;
}

using Body = std::function<void(shell::Shell&, const shell::CommandCall&)>;

// A body that fails in a way it did not foresee still answers its call.
void run_body(const Body& body, shell::Shell& shell, const shell::CommandCall& call) {
    try {
        body(shell, call);
    } catch (const std::exception& e) {
        call.reject("命令 " + call.name() + " 执行失败：" + e.what());
    } catch (...) {
        call.reject("命令 " + call.name() + " 执行失败");
    }
}

}  // namespace

Result<CommandTable> CommandTable::make(std::vector<CommandSpec> rows) {
    CommandTable table;
    for (auto& row : rows) {
        const std::string_view name = row.name;
        if (!table.rows_.emplace(name, std::move(row)).second)
            return fail("命令表中有两行同名的命令：" + std::string(name));
    }
    return table;
}

std::vector<std::pair<std::string_view, CommandKind>> CommandTable::kinds() const {
    std::vector<std::pair<std::string_view, CommandKind>> out;
    for (const auto& [name, spec] : rows_) out.emplace_back(name, spec.kind);
    std::sort(out.begin(), out.end());
    return out;
}

bool CommandTable::dispatch(shell::Shell& shell, const shell::CommandCall& call) const {
    const auto it = rows_.find(call.name());
    if (it == rows_.end()) return false;
    const CommandSpec& spec = it->second;
    if (spec.kind == CommandKind::Sync) {
        run_body(spec.body, shell, call);
    } else {
        // The task owns a copy of the call; if it ends without answering, the last copy rejects.
        shell.runtime().spawn([body = spec.body, &shell, call] { run_body(body, shell, call); });
    }
    return true;
}

const Result<CommandTable>& application_commands() {
    static const Result<CommandTable> table = CommandTable::make(all_commands());
    return table;
}

bool dispatch_command(shell::Shell& shell, const shell::CommandCall& call) {
    // The start-up refuses a table that could not be made, so no call meets one.
    const auto& table = application_commands();
    return table && table->dispatch(shell, call);
}

}  // namespace tarvelle::app
