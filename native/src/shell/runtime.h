#pragma once
// The async runtime: worker threads (one per logical processor) for detached tasks and one-shot
// timers, and a separate pool for work that blocks for long (the sign-in redirect listener).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tarvelle::shell {

class Runtime {
public:
    using Task = std::function<void()>;

    // workers == 0: one per logical processor.
    explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 8);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // A detached task on a worker thread. Exceptions thrown by the task are swallowed.
    void spawn(Task task);
    // A detached task on the blocking pool.
    void spawn_blocking(Task task);
    // Runs `task` on a worker thread once `delay` has passed.
    void run_after(std::chrono::milliseconds delay, Task task);

    // Stops accepting work and joins the threads; pending timers are dropped. With a limit, the
    // wait ends when it has passed: the tasks still running are left to finish on their own (the
    // pools live on for them) and false is answered. Later calls return at once with the first
    // call's answer.
    bool shutdown(std::optional<std::chrono::milliseconds> limit = std::nullopt);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
    bool shut_down_ = false;
    bool joined_ = false;
};

}  // namespace tarvelle::shell
