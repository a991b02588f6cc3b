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

int run_with(shell::Platform platform, shell::ShellHooks hooks, const ContextBuilder& build,
             const InstanceOptions& instance) {
    auto context = build_context_on_thread(build);
    if (!context) return context.error();
    // Claimed before the shell makes the web profile and the setup opens the store and the
    // keyring; held until the process ends.
    std::optional<FileLock> running;
    if (auto dir = instance.data_dir(context->config.identifier)) {
        auto claim = claim_instance(*dir);
        if (claim.running_elsewhere) {
            const ShowOutcome outcome = ask_running_copy_to_show(*dir, instance.answer_limit);
            write_stderr(second_start_line(outcome, *dir));
            return 0;
        }
        if (claim.lock) {
            running = std::move(claim.lock);
            // Listening only once the setup is done: a copy still repairing its store could not
            // bring its window forward anyway.
            hooks.setup = [setup = std::move(hooks.setup), dir = *dir,
                           stop = instance.stop](shell::Shell& shell) -> Status {
                Status st = setup ? setup(shell) : Status{};
                if (st) listen_for_second_starts(shell, dir, stop);
                return st;
            };
        }
    }
    Result<int> code = fail("the shell has no run loop");
    if (platform.run_shell) code = platform.run_shell(std::move(*context), std::move(hooks));
    if (!code) {
        shell::show_startup_error(shell::kShellFailed + code.error(), platform.message_box);
        return 1;
    }
    return *code;
}

}  // namespace tarvelle::app
