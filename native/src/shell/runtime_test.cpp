#include "shell/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace tarvelle::shell {
namespace {

using namespace std::chrono_literals;

template <class F>
bool eventually(F done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(5ms);
    return done();
}

TEST(Runtime, BoundedShutdownJoinsTasksThatEndInTime) {
    Runtime runtime(2, 1);
    std::atomic<int> ran{0};
    std::promise<void> started;
    runtime.spawn_blocking([&] {
        started.set_value();
        std::this_thread::sleep_for(20ms);
        ++ran;
    });
    started.get_future().wait();
    EXPECT_TRUE(runtime.shutdown(10s));
    EXPECT_EQ(ran.load(), 1);

    // Stopped: later work and timers never run, and a second shutdown returns at once.
    runtime.spawn([&] { ++ran; });
    runtime.run_after(0ms, [&] { ++ran; });
    EXPECT_TRUE(runtime.shutdown(10s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ran.load(), 1);
}

TEST(Runtime, BoundedShutdownLeavesATaskThatOutlastsTheLimit) {
    struct Stuck {
        std::promise<void> started;
        std::promise<void> release;
        std::atomic<bool> finished{false};
    };
    auto stuck = std::make_shared<Stuck>();
    auto released = stuck->release.get_future().share();
    {
        Runtime runtime(2, 1);
        runtime.spawn_blocking([stuck, released] {
            stuck->started.set_value();
            released.wait_for(30s);
            stuck->finished = true;
        });
        stuck->started.get_future().wait();
        EXPECT_FALSE(runtime.shutdown(100ms));
        EXPECT_FALSE(stuck->finished.load()) << "the shutdown waited for the task";
        EXPECT_FALSE(runtime.shutdown(100ms));
    }  // destroying the runtime does not wait for the task either
    EXPECT_FALSE(stuck->finished.load());
    stuck->release.set_value();
    EXPECT_TRUE(eventually([&] { return stuck->finished.load(); }));
}

}  // namespace
}  // namespace tarvelle::shell
