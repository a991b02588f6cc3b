#include "shell/runtime.h"

#include <algorithm>
#include <future>
#include <thread>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

namespace tarvelle::shell {

namespace {

// A task must never take a worker thread down with it.
void run_guarded(const Runtime::Task& task) {
    try {
        task();
    } catch (...) {
    }
}

}  // namespace

struct Runtime::Impl {
    Impl(unsigned workers, unsigned blocking) : pool(workers), blocking_pool(blocking) {}
    void join() {
        pool.join();
        blocking_pool.join();
    }
    asio::thread_pool pool;
    asio::thread_pool blocking_pool;
};

Runtime::Runtime(unsigned workers, unsigned blocking_threads) {
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    impl_ = std::make_shared<Impl>(workers, std::max(1u, blocking_threads));
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(Task task) {
    asio::post(impl_->pool, [task = std::move(task)] { run_guarded(task); });
}

void Runtime::spawn_blocking(Task task) {
    asio::post(impl_->blocking_pool, [task = std::move(task)] { run_guarded(task); });
}

void Runtime::run_after(std::chrono::milliseconds delay, Task task) {
    auto timer = std::make_shared<asio::steady_timer>(impl_->pool, delay);
    timer->async_wait([timer, task = std::move(task)](const std::error_code& ec) {
        if (!ec) run_guarded(task);
    });
}

bool Runtime::shutdown(std::optional<std::chrono::milliseconds> limit) {
    if (shut_down_) return joined_;
    shut_down_ = true;
    impl_->pool.stop();
    impl_->blocking_pool.stop();
    if (!limit) {
        impl_->join();
        return joined_ = true;
    }
    auto finished = std::make_shared<std::promise<void>>();
    auto done = finished->get_future();
    // The joiner keeps the pools alive: if it is abandoned, they outlive this object for as long
    // as their tasks run.
    std::thread joiner([impl = impl_, finished] {
        impl->join();
        finished->set_value();
    });
    joined_ = done.wait_for(*limit) == std::future_status::ready;
    if (joined_)
        joiner.join();
    else
        joiner.detach();
    return joined_;
}

}  // namespace tarvelle::shell
