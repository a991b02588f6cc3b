#pragma once
// The process's start-up: environment files, the application context (built on its own thread
// with an 8 MiB stack), then the shell's run loop.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "app/single_instance.h"
#include "common/result.h"
#include "common/stop.h"
#include "shell/app_data.h"
#include "shell/context.h"
#include "shell/platform.h"

namespace tarvelle::app {

// The whole start-up; answers the process's exit code.
int run(shell::Platform platform, shell::ShellHooks hooks);

// ---- the steps after the environment files, with the context builder as a seam -------------
using ContextBuilder = std::function<Result<shell::AppContext>()>;

// Runs `build` on a new thread with an 8 MiB stack and joins it at once. On failure (no thread,
// or the builder failed) the reason is on standard error and the exit code 101 is answered.
std::expected<shell::AppContext, int> build_context_on_thread(const ContextBuilder& build);

// The one running copy of a data folder (seams for tests): where the folder is, how long a
// second start waits for the running copy, and what ends the running copy's listener.
struct InstanceOptions {
    std::function<Result<std::filesystem::path>(const std::string& identifier)> data_dir =
        [](const std::string& identifier) { return shell::resolve_app_data_dir(identifier); };
    std::chrono::milliseconds answer_limit = kAnswerLimit;
    std::stop_token stop = process_stop_token();
};

// Builds the context, then runs the shell: the run loop's exit code, 101 without a context, or
// 1 after the failed-start report when the shell could not be built or run. When another copy
// runs on the same data folder, asks it to show its window instead and answers 0, after one line
// on standard error; the shell is not run.
int run_with(shell::Platform platform, shell::ShellHooks hooks, const ContextBuilder& build,
             const InstanceOptions& instance = {});

}  // namespace tarvelle::app
