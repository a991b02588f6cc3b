// One running copy per data folder: starts on the fake shell, and the running copy's socket as a
// second start (or anything else on the machine) meets it.
#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "app/run.h"
#include "shell/fake_shell.h"

namespace tarvelle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path temp_dir() {
    char pattern[] = "/tmp/tarvelle-instance-XXXXXX";
    return fs::path(::mkdtemp(pattern));
}

struct TempDir {
    fs::path path = temp_dir();
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A copy of the client on the fake shell, started on its own thread: its setup runs the given
// hook, and its run loop lasts until end().
class Copy {
public:
    Copy(fs::path data_dir, std::function<void()> in_setup = {})
        : data_dir_(std::move(data_dir)), in_setup_(std::move(in_setup)) {}
    ~Copy() { end(); }

    // Starts it; answers once its setup is done, or once it has ended (a second start).
    void start() {
        done_ = std::async(std::launch::async, [this] {
            shell::Platform platform;
            platform.run_shell = [this](shell::AppContext, shell::ShellHooks hooks) -> Result<int> {
                shell_ = std::make_unique<shell::FakeShell>(data_dir_);
                ran_shell_ = true;
                if (hooks.setup) (void)hooks.setup(*shell_);
                set_up_.set_value();
                ended_.get_future().wait();
                stop_.request_stop();
                return 0;
            };
            platform.message_box = [](const std::string&, const std::string&) {};
            shell::ShellHooks hooks;
            hooks.setup = [this](shell::Shell&) -> Status {
                if (in_setup_) in_setup_();
                return {};
            };
            InstanceOptions options;
            options.data_dir = [this](const std::string& identifier) -> Result<fs::path> {
                EXPECT_EQ(identifier, "com.example.test");
                return data_dir_;
            };
            options.answer_limit = 500ms;
            options.stop = stop_.get_token();
            return run_with(
                std::move(platform), std::move(hooks),
                [] {
                    shell::AppContext context;
                    context.config.identifier = "com.example.test";
                    return Result<shell::AppContext>(std::move(context));
                },
                options);
        });
        auto set_up = set_up_.get_future();
        while (set_up.wait_for(10ms) != std::future_status::ready &&
               done_.wait_for(0ms) != std::future_status::ready) {
        }
    }
    // Ends its run loop (when it has one) and answers its exit code.
    int end() {
        if (!done_.valid()) return code_;
        if (!ended_called_) {
            ended_called_ = true;
            ended_.set_value();
        }
        code_ = done_.get();
        shell_.reset();
        return code_;
    }
    bool ran_shell() const { return ran_shell_; }
    std::vector<std::string> presented() const {
        return shell_ ? shell_->presented_windows() : std::vector<std::string>{};
    }

private:
    fs::path data_dir_;
    std::function<void()> in_setup_;
    std::unique_ptr<shell::FakeShell> shell_;
    std::atomic<bool> ran_shell_{false};
    std::promise<void> set_up_;
    std::promise<void> ended_;
    bool ended_called_ = false;
    std::stop_source stop_;
    std::future<int> done_;
    int code_ = -1;
};

// A second start from its beginning to its end, and the standard error it wrote.
std::string second_start(Copy& second) {
    testing::internal::CaptureStderr();
    second.start();
    second.end();
    return testing::internal::GetCapturedStderr();
}

TEST(OneRunningCopy, ASecondStartBringsTheFirstForwardAndEnds) {
    TempDir top;
    const fs::path data = top.path / "not-yet" / "com.example.test";
    Copy first(data);
    first.start();
    ASSERT_TRUE(first.ran_shell());
    EXPECT_TRUE(fs::exists(data / kInstanceLockName)) << "the missing folder is made for the lock";
    EXPECT_EQ(fs::status(data / kInstanceSocketName).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    Copy second(data);
    EXPECT_EQ(second_start(second), "tarvelle: the client is already running on the data folder " +
                                        data.string() + "; its window was brought to the front\n");
    EXPECT_EQ(second.end(), 0);
    EXPECT_FALSE(second.ran_shell()) << "a second start runs no shell of its own";
    EXPECT_EQ(first.presented(), std::vector<std::string>{"main"});

    EXPECT_EQ(first.end(), 0);
    EXPECT_FALSE(fs::exists(data / kInstanceSocketName)) << "the socket goes with its copy";
    Copy next(data);
    next.start();
    EXPECT_TRUE(next.ran_shell()) << "the folder is free again once the first has ended";
    EXPECT_EQ(next.end(), 0);
}

TEST(OneRunningCopy, ASecondStartDuringTheFirstsSetupEndsUnanswered) {
    TempDir top;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> in_setup{false};
    Copy first(top.path, [&] {
        in_setup = true;
        released.wait();
    });
    std::thread starting([&] { first.start(); });
    while (!in_setup) std::this_thread::sleep_for(5ms);

    Copy second(top.path);
    EXPECT_EQ(second_start(second), "tarvelle: the client is already running on the data folder " +
                                        top.path.string() +
                                        ", but it did not answer (it may still be starting up or "
                                        "repairing its store); nothing was opened\n");
    EXPECT_EQ(second.end(), 0);
    EXPECT_FALSE(second.ran_shell());

    release.set_value();
    starting.join();
    EXPECT_EQ(first.presented(), std::vector<std::string>{})
        << "the request that was given up is not served later";
    EXPECT_EQ(first.end(), 0);
}

TEST(OneRunningCopy, WithoutALockFileEveryStartRunsAsBefore) {
    TempDir top;
    std::ofstream(top.path / "a-file") << "x";
    const fs::path data = top.path / "a-file" / "com.example.test";  // under a file: no folder
    Copy first(data);
    first.start();
    Copy second(data);
    second.start();
    EXPECT_TRUE(first.ran_shell());
    EXPECT_TRUE(second.ran_shell());
    EXPECT_EQ(second.end(), 0);
    EXPECT_EQ(first.end(), 0);
}

// The running copy's listener on a thread of its own, as the blocking pool runs it.
class Listening {
public:
    explicit Listening(const fs::path& dir, bool agree = true) {
        auto opened = ShowListener::open(dir);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error());
        if (!opened) return;
        listener_ = std::move(*opened);
        thread_ = std::thread([this, agree] {
            listener_->serve(
                [this, agree] {
                    ++shown_;
                    return agree;
                },
                stop_.get_token());
        });
    }
    ~Listening() {
        stop_.request_stop();
        if (thread_.joinable()) thread_.join();
    }
    int shown() const { return shown_; }

private:
    std::unique_ptr<ShowListener> listener_;
    std::stop_source stop_;
    std::thread thread_;
    std::atomic<int> shown_{0};
};

int connect_to(const fs::path& dir) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir / kInstanceSocketName).string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    return fd;
}

// What a connection that sends `bytes` and ends its stream is answered.
std::string answer_to(const fs::path& dir, const std::string& bytes) {
    const int fd = connect_to(dir);
    // The listener may close the connection before a long text is all sent: that is its answer.
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string got;
    char buffer[64];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        got.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return got;
}

TEST(ShowListener, TakesTheOneRequestAndNothingElse) {
    TempDir dir;
    Listening listening(dir.path);
    struct Case {
        const char* name;
        std::string bytes;
        std::string answer;
        int shown;
    };
    const Case cases[] = {
        {"the request", std::string(kShowRequest), std::string(kShownAnswer), 1},
        {"nothing", "", "", 0},
        {"without its line end", "show", "", 0},
        {"in capitals", "SHOW\n", "", 0},
        {"twice", "show\nshow\n", "", 0},
        {"with more after it", "show\nquit\n", "", 0},
        {"a large blob", std::string(64 * 1024, 'x'), "", 0},
    };
    int shown = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer_to(dir.path, c.bytes), c.answer);
        shown += c.shown;
        EXPECT_EQ(listening.shown(), shown);
    }
}

TEST(ShowListener, AConnectionThatSaysNothingDoesNotHoldUpTheNext) {
    TempDir dir;
    Listening listening(dir.path);
    const int idle = connect_to(dir.path);  // stays open, silent
    EXPECT_EQ(ask_running_copy_to_show(dir.path, 5s), ShowOutcome::Shown);
    EXPECT_EQ(listening.shown(), 1);
    ::close(idle);
}

TEST(ShowListener, AWindowThatCannotBeShownIsNoAnswer) {
    TempDir dir;
    Listening listening(dir.path, false);
    EXPECT_EQ(ask_running_copy_to_show(dir.path, 2s), ShowOutcome::NoAnswer);
    EXPECT_EQ(listening.shown(), 1);
}

TEST(ShowListener, AFolderPathLongerThanASocketAddressHolds) {
    TempDir top;
    const fs::path deep = top.path / std::string(100, 'd') / std::string(100, 'e');
    fs::create_directories(deep);
    ASSERT_GT((deep / kInstanceSocketName).string().size(), sizeof(sockaddr_un::sun_path));
    {
        Listening listening(deep);
        EXPECT_TRUE(fs::is_socket(deep / kInstanceSocketName));
        EXPECT_EQ(ask_running_copy_to_show(deep, 2s), ShowOutcome::Shown);
        EXPECT_EQ(listening.shown(), 1);
    }
    EXPECT_FALSE(fs::exists(deep / kInstanceSocketName));
}

TEST(ShowListener, ASocketLeftByAKilledCopyIsReplacedAndAnythingElseKept) {
    TempDir dir;
    {
        // What a killed copy leaves: the socket file, with nothing listening on it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (dir.path / kInstanceSocketName).string();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    EXPECT_EQ(ask_running_copy_to_show(dir.path, 300ms), ShowOutcome::NoAnswer);
    {
        Listening listening(dir.path);
        EXPECT_EQ(ask_running_copy_to_show(dir.path, 2s), ShowOutcome::Shown);
    }

    TempDir other;
    std::ofstream(other.path / kInstanceSocketName) << "mine";
    EXPECT_FALSE(ShowListener::open(other.path));
    std::ifstream in(other.path / kInstanceSocketName);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "mine");
}

TEST(ShowListener, AnotherUserCannotAsk) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
    TempDir dir;
    fs::permissions(dir.path,
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    auto opened = ShowListener::open(dir.path);
    ASSERT_TRUE(opened) << opened.error();
    // Forked before the listener's thread starts, so the child copies a process of one thread.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        struct stat socket_file {};
        if (::stat((dir.path / kInstanceSocketName).c_str(), &socket_file) != 0)
            ::_exit(3);  // not even in reach
        ::_exit(ask_running_copy_to_show(dir.path, 1s) == ShowOutcome::Shown ? 1 : 0);
    }
    std::atomic<int> shown{0};
    std::stop_source stop;
    std::thread serving([&] { (*opened)->serve([&] { return ++shown, true; }, stop.get_token()); });
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    stop.request_stop();
    serving.join();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user's request was answered (2: could not change "
                                         "user, 3: the folder out of reach)";
    EXPECT_EQ(shown, 0);
}

}  // namespace
}  // namespace tarvelle::app
