#include "app/run.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <filesystem>

namespace tarvelle::app {
namespace {

struct Recorder {
    std::vector<std::pair<std::string, std::string>> boxes;
    int shell_runs = 0;
};

shell::Platform platform(Recorder& rec, Result<int> outcome) {
    shell::Platform p;
    p.run_shell = [&rec, outcome](shell::AppContext context, shell::ShellHooks) -> Result<int> {
        ++rec.shell_runs;
        EXPECT_EQ(context.config.identifier, "test");
        return outcome;
    };
    p.message_box = [&rec](const std::string& caption, const std::string& text) {
        rec.boxes.emplace_back(caption, text);
    };
    return p;
}

Result<shell::AppContext> test_context() {
    shell::AppContext context;
    context.config.identifier = "test";
    return context;
}

TEST(Startup, ExitCodes) {
    char pattern[] = "/tmp/tarvelle-run-XXXXXX";
    const std::filesystem::path data = ::mkdtemp(pattern);
    InstanceOptions own_data_dir;
    own_data_dir.data_dir = [&](const std::string&) -> Result<std::filesystem::path> { return data; };
    struct Case {
        std::string name;
        Result<int> shell_outcome;
        bool context_ok;
        int code;
        int shell_runs;
        std::string stderr_text;
        size_t boxes;
    };
    const std::vector<Case> cases = {
        {"loop ends", 0, true, 0, 1, "", 0},
        {"loop's own code", 7, true, 7, 1, "", 0},
        {"shell fails", fail("no display"), true, 1, 1, "tarvelle startup error: 应用启动失败：\nno display\n", 1},
        {"context fails", 0, false, 101, 0, "tarvelle: the generated context failed during creation: bad\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        testing::internal::CaptureStderr();
        const int code = run_with(platform(rec, c.shell_outcome), {}, [&]() -> Result<shell::AppContext> {
            if (!c.context_ok) return fail("bad");
            return test_context();
        }, own_data_dir);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(rec.shell_runs, c.shell_runs);
        ASSERT_EQ(rec.boxes.size(), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(rec.boxes[0].first, "岚序笔记启动失败");
            EXPECT_EQ(rec.boxes[0].second, "应用启动失败：\nno display");
        }
    }
    std::filesystem::remove_all(data);
}

TEST(Startup, ContextBuiltOnItsOwnThreadWithEightMebibytes) {
    // A new thread gets the stack of `ulimit -s` (often 8 MiB itself) unless it asks: a small
    // default shows that the context thread asks.
    pthread_attr_t small;
    pthread_attr_t saved;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    ASSERT_EQ(pthread_attr_init(&small), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&small, 256 * 1024), 0);
    ASSERT_EQ(pthread_setattr_default_np(&small), 0);
    pthread_attr_destroy(&small);
    struct Restore {
        pthread_attr_t* saved;
        ~Restore() {
            pthread_setattr_default_np(saved);
            pthread_attr_destroy(saved);
        }
    } restore{&saved};

    const pthread_t main_thread = pthread_self();
    size_t stack = 0;
    bool other_thread = false;
    auto context = build_context_on_thread([&]() -> Result<shell::AppContext> {
        other_thread = !pthread_equal(pthread_self(), main_thread);
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        return test_context();
    });
    ASSERT_TRUE(context);
    EXPECT_EQ(context->config.identifier, "test");
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(Startup, ThrowingContextBuilderEndsWith101) {
    testing::internal::CaptureStderr();
    auto context = build_context_on_thread([]() -> Result<shell::AppContext> { throw std::runtime_error("boom"); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tarvelle: the generated context failed during creation: boom\n");
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error(), 101);
}

}  // namespace
}  // namespace tarvelle::app
