// The client's entry point: the Qt WebEngine shell, the application's setup step and commands.
#include <utility>

#include "app/commands.h"
#include "app/run.h"
#include "db/setup.h"
#include "shell/qt/platform.h"

int main(int argc, char** argv) {
    using namespace tarvelle;
    shell::ShellHooks hooks;
    hooks.setup = db::setup_app;
    hooks.commands = app::dispatch_command;
    return app::run(qt::make_platform(argc, argv), std::move(hooks));
}
