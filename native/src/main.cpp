// The client's entry point: the Qt WebEngine shell, the application's setup step and commands.
#include <utility>

#include "app/commands.h"
#include "app/dispatch.h"
#include "app/run.h"
#include "app/setup.h"
#include "shell/qt/platform.h"
#include "shell/startup_error.h"

int main(int argc, char** argv) {
    using namespace tarvelle;
    shell::ShellHooks hooks;
    hooks.setup = app::setup_app;
    hooks.commands = app::dispatch_command;
    auto platform = qt::make_platform(argc, argv);
    // Two command rows of one name are a fault of the build; refuse to start with it.
    if (const auto& commands = app::application_commands(); !commands) {
        shell::show_startup_error(commands.error(), platform.message_box);
        return 101;
    }
    return app::run(std::move(platform), std::move(hooks));
}
