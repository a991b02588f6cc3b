// The client's entry point: the Qt WebEngine shell, the application's setup step and commands.
#include <cstdio>
#include <utility>

#include "shell/qt/platform.h"

int main(int argc, char** argv) {
    using namespace tarvelle;
    shell::ShellHooks hooks;
    hooks.setup = [](shell::Shell&) -> Status { return {}; };
    hooks.commands = [](shell::Shell&, const shell::CommandCall&) { return false; };
#ifdef TARVELLE_HAVE_RUN
    return app::run(qt::make_platform(argc, argv), std::move(hooks));
#else
    auto platform = qt::make_platform(argc, argv);
    auto context = shell::generate_context(shell::embedded_assets());
    if (!context) {
        std::fprintf(stderr, "tarvelle: the application context could not be built: %s\n", context.error().c_str());
        return 101;
    }
    auto code = platform.run_shell(std::move(*context), std::move(hooks));
    if (!code) {
        std::fprintf(stderr, "tarvelle startup error: 应用启动失败：\n%s\n", code.error().c_str());
        return 1;
    }
    return *code;
#endif
}
