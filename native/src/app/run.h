#pragma once
// The process's start-up: environment files, the application context (built on its own thread
// with an 8 MiB stack), then the shell's run loop.
#include <expected>
#include <functional>
#include <string>

#include "common/result.h"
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

// Builds the context, then runs the shell: the run loop's exit code, 101 without a context, or
// 1 after the failed-start report when the shell could not be built or run.
int run_with(shell::Platform platform, shell::ShellHooks hooks, const ContextBuilder& build);

}  // namespace tarvelle::app
