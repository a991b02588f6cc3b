// run() itself sits apart from the steps it calls: it names the compiled-in front end, which
// only the client links, so tests of the steps need not build the front end.
#include <filesystem>

#include "app/dotenv.h"
#include "app/run.h"

namespace tarvelle::app {

int run(shell::Platform platform, shell::ShellHooks hooks) {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (!ec) load_environment_files(cwd, process_environment());
    return run_with(std::move(platform), std::move(hooks),
                    [] { return shell::generate_context(shell::embedded_assets()); });
}

}  // namespace tarvelle::app
