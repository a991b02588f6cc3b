// The client's entry point: the Qt WebEngine shell, the application's setup step and commands.
#include <utility>

#include "app/run.h"
#include "shell/qt/platform.h"

int main(int argc, char** argv) {
    using namespace tarvelle;
    shell::ShellHooks hooks;
    hooks.setup = [](shell::Shell&) -> Status { return {}; };
    hooks.commands = [](shell::Shell&, const shell::CommandCall&) { return false; };
    return app::run(qt::make_platform(argc, argv), std::move(hooks));
}
