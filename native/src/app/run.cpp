#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "shell/startup_error.h"

namespace tarvelle::app {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
    const ContextBuilder* build;
    std::optional<Result<shell::AppContext>> result;
};

void* build_context(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->result = (*job->build)();
    } catch (const std::exception& e) {
        job->result = fail(e.what());
    } catch (...) {
        job->result = fail("unknown error");
    }
    return nullptr;
}

void write_stderr(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::expected<shell::AppContext, int> build_context_on_thread(const ContextBuilder& build) {
    ContextJob job{&build, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int err = pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread{};
    if (err == 0) err = pthread_create(&thread, &attr, &build_context, &job);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        write_stderr("unable to create thread with 8MiB stack: " + std::string(std::strerror(err)) + "\n");
        return std::unexpected(101);
    }
    pthread_join(thread, nullptr);
    if (!job.result || !*job.result) {
        write_stderr("tarvelle: the generated context failed during creation: " +
                     (job.result ? job.result->error() : std::string("no result")) + "\n");
        return std::unexpected(101);
    }
    return std::move(**job.result);
}

int run_with(shell::Platform platform, shell::ShellHooks hooks, const ContextBuilder& build) {
    auto context = build_context_on_thread(build);
    if (!context) return context.error();
    Result<int> code = fail("the shell has no run loop");
    if (platform.run_shell) code = platform.run_shell(std::move(*context), std::move(hooks));
    if (!code) {
        shell::show_startup_error(shell::kShellFailed + code.error(), platform.message_box);
        return 1;
    }
    return *code;
}

}  // namespace tarvelle::app
