#include "common/file_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace tarvelle {
namespace {

namespace fs = std::filesystem;

class FileLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("file-lock-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = dir_ / "store.lock";
    }
    void TearDown() override { fs::remove_all(dir_); }

    bool free_now() const {
        auto lock = FileLock::try_acquire(file_);
        EXPECT_TRUE(lock) << lock.error();
        return lock && lock->has_value();
    }

    // A child process that takes the lock, tells us through a pipe, and then sleeps until it is
    // killed: a holder that never releases it by itself.
    pid_t child_holding_lock() {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            auto lock = FileLock::acquire(file_);
            if (!lock) ::_exit(2);
            (void)!::write(ready[1], "x", 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        return pid;
    }

    fs::path dir_;
    fs::path file_;
};

TEST_F(FileLockTest, IsHeldUntilTheLockGoesAway) {
    {
        auto held = FileLock::acquire(file_);
        ASSERT_TRUE(held) << held.error();
        EXPECT_FALSE(free_now()) << "a second open of the file in this process is kept out too";
        FileLock moved = std::move(*held);
        EXPECT_FALSE(free_now()) << "moving the lock keeps it";
    }
    EXPECT_TRUE(free_now());
}

TEST_F(FileLockTest, AnotherProcessWaitsUntilItsHolderIsKilled) {
    const pid_t holder = child_holding_lock();
    EXPECT_FALSE(free_now());

    std::atomic<bool> got{false};
    std::thread waiter([&] {
        auto lock = FileLock::acquire(file_);
        EXPECT_TRUE(lock) << lock.error();
        got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(got) << "acquire waits while the other process holds the lock";

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_TRUE(free_now());
}

TEST_F(FileLockTest, AFolderThatIsNotThereIsAClearError) {
    const fs::path missing = dir_ / "gone" / "store.lock";
    auto waited = FileLock::acquire(missing);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), "No such file or directory");
    auto tried = FileLock::try_acquire(missing);
    ASSERT_FALSE(tried);
    EXPECT_EQ(tried.error(), "No such file or directory");
}

}  // namespace
}  // namespace tarvelle
