// The Qt shell's window and web-view operations, driven through the Shell interface the way
// the domain code drives it: from worker threads, with handlers that must run on the UI thread.
#include <QApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "shell/context.h"
#include "shell/qt/platform.h"
#include "shell/qt/qt_shell.h"

using namespace tarvelle;
using namespace std::chrono_literals;

namespace {

// One shell for the whole run: the web engine's profile lives once per process.
struct Harness {
    std::unique_ptr<qt::QtShell> shell;
    std::atomic<int> setup_calls{0};
    std::atomic<bool> setup_saw_main{false};
    std::atomic<bool> setup_on_ui{false};
};
Harness* harness = nullptr;

bool on_ui_thread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

template <class Pred>
bool pump_until(Pred pred, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs `f` on a worker thread while the UI thread keeps turning; answers its result.
template <class F>
auto from_worker(F f) {
    auto done = std::async(std::launch::async, std::move(f));
    EXPECT_TRUE(pump_until([&] { return done.wait_for(0ms) == std::future_status::ready; }));
    return done.get();
}

// What a view's handlers saw, written on whatever thread called them.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> loads;        // "started URL" / "finished URL"
    std::vector<std::string> navigations;  // URLs asked about
    std::vector<std::string> titles;
    bool off_ui = false;
    bool cancel = false;

    shell::WebViewHandlers handlers() {
        shell::WebViewHandlers h;
        h.on_page_load = [this](shell::PageLoadPhase phase, const std::string& url) {
            std::lock_guard lock(mutex);
            off_ui |= !on_ui_thread();
            loads.push_back((phase == shell::PageLoadPhase::Started ? "started " : "finished ") + url);
        };
        h.on_navigation = [this](const std::string& url) {
            std::lock_guard lock(mutex);
            off_ui |= !on_ui_thread();
            navigations.push_back(url);
            return !cancel;
        };
        h.on_title_changed = [this](const std::string& title) {
            std::lock_guard lock(mutex);
            off_ui |= !on_ui_thread();
            titles.push_back(title);
        };
        return h;
    }
    bool saw_title(const std::string& t) {
        std::lock_guard lock(mutex);
        return std::find(titles.begin(), titles.end(), t) != titles.end();
    }
    bool saw_load(const std::string& l) {
        std::lock_guard lock(mutex);
        return std::find(loads.begin(), loads.end(), l) != loads.end();
    }
};

// Written as the engine reports it back, percent-encoded.
std::string page(const std::string& title) { return "data:text/html,%3Ctitle%3E" + title + "%3C/title%3E"; }

// The page's inner size, read back through its title.
std::string measured(const std::string& label, Seen& seen, const std::string& tag) {
    EXPECT_TRUE(harness->shell->eval_webview(label, "document.title = '" + tag + ":' + innerWidth + 'x' + innerHeight"));
    std::string found;
    pump_until([&] {
        std::lock_guard lock(seen.mutex);
        for (auto& t : seen.titles)
            if (t.starts_with(tag + ":")) found = t.substr(tag.size() + 1);
        return !found.empty();
    });
    return found;
}

TEST(QtShell, SetupRunsOnceOnTheUiThreadAfterMainExists) {
    EXPECT_EQ(harness->setup_calls.load(), 1);
    EXPECT_TRUE(harness->setup_saw_main.load());
    EXPECT_TRUE(harness->setup_on_ui.load());
}

TEST(QtShell, WindowQueriesFromAWorkerThread) {
    auto& shell = *harness->shell;
    auto size = from_worker([&] { return shell.window_inner_size("main"); });
    auto scale = from_worker([&] { return shell.window_scale_factor("main"); });
    ASSERT_TRUE(size) << size.error();
    ASSERT_TRUE(scale) << scale.error();
    EXPECT_EQ(size->width, static_cast<std::uint32_t>(std::lround(1180 * *scale)));
    EXPECT_EQ(size->height, static_cast<std::uint32_t>(std::lround(760 * *scale)));
    EXPECT_TRUE(from_worker([&] { return shell.has_window("main"); }));

    EXPECT_EQ(shell.window_inner_size("nowhere").error(), "window not found");
    EXPECT_EQ(shell.window_scale_factor("nowhere").error(), "window not found");
    EXPECT_FALSE(shell.has_window("nowhere"));
}

TEST(QtShell, ChildWebViewLifecycleWithHandlersOnTheUiThread) {
    auto& shell = *harness->shell;
    Seen seen;
    const std::string first = page("one");
    auto created = from_worker([&] {
        return shell.create_webview("main", {"probe", first, 10, 20, 300, 200, seen.handlers()});
    });
    ASSERT_TRUE(created) << created.error();
    ASSERT_TRUE(pump_until([&] { return seen.saw_load("finished " + first) && seen.saw_title("one"); }))
        << ::testing::PrintToString(seen.loads) << ::testing::PrintToString(seen.titles)
        << ::testing::PrintToString(seen.navigations);
    EXPECT_TRUE(seen.saw_load("started " + first));
    {
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.navigations, std::vector<std::string>{first});
    }
    EXPECT_TRUE(from_worker([&] { return shell.has_webview("probe"); }));

    // Geometry in logical pixels, as the page inside sees it.
    EXPECT_EQ(measured("probe", seen, "a"), "300x200");
    ASSERT_TRUE(from_worker([&] { return shell.set_webview_size("probe", 400, 250); }));
    EXPECT_EQ(measured("probe", seen, "b"), "400x250");
    ASSERT_TRUE(from_worker([&] { return shell.set_webview_position("probe", 5, 5); }));
    EXPECT_TRUE(from_worker([&] { return shell.hide_webview("probe"); }));
    EXPECT_TRUE(from_worker([&] { return shell.show_webview("probe"); }));

    // A taken label is refused until the old view is closed.
    auto again = shell.create_webview("main", {"probe", first, 0, 0, 10, 10, {}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "a webview with label `probe` already exists");

    // The navigation handler decides: a cancelled navigation leaves the page where it was.
    seen.cancel = true;
    const std::string second = page("two");
    ASSERT_TRUE(from_worker([&] { return shell.navigate_webview("probe", second); }));
    ASSERT_TRUE(pump_until([&] {
        std::lock_guard lock(seen.mutex);
        return seen.navigations.size() == 2;
    }));
    EXPECT_EQ(measured("probe", seen, "c"), "400x250");
    EXPECT_FALSE(seen.saw_load("started " + second)) << ::testing::PrintToString(seen.loads);
    EXPECT_FALSE(seen.saw_title("two"));
    seen.cancel = false;
    ASSERT_TRUE(shell.navigate_webview("probe", second));
    ASSERT_TRUE(pump_until([&] { return seen.saw_title("two") && seen.saw_load("finished " + second); }));
    EXPECT_TRUE(seen.saw_load("started " + second));

    EXPECT_FALSE(shell.navigate_webview("probe", "not a url"));
    EXPECT_TRUE(from_worker([&] { return shell.close_webview("probe"); }));
    EXPECT_FALSE(shell.has_webview("probe"));
    EXPECT_TRUE(shell.create_webview("main", {"probe", first, 0, 0, 10, 10, {}}));
    EXPECT_TRUE(shell.close_webview("probe"));
    EXPECT_FALSE(seen.off_ui);
}

TEST(QtShell, AHandlerMayCloseItsOwnView) {
    auto& shell = *harness->shell;
    std::atomic<bool> closed{false};
    std::atomic<int> finished{0};
    shell::WebViewHandlers handlers;
    handlers.on_page_load = [&](shell::PageLoadPhase phase, const std::string&) {
        if (phase != shell::PageLoadPhase::Finished) return;
        ++finished;
        closed = shell.close_webview("selfclose").has_value();
    };
    ASSERT_TRUE(shell.create_webview("main", {"selfclose", page("bye"), 0, 0, 50, 50, std::move(handlers)}));
    ASSERT_TRUE(pump_until([&] { return closed.load(); }));
    EXPECT_FALSE(shell.has_webview("selfclose"));
    pump_until([] { return false; }, 100ms);
    EXPECT_EQ(finished.load(), 1);
}

TEST(QtShell, OperationsOnAMissingViewOrWindowFail) {
    auto& shell = *harness->shell;
    const std::vector<std::pair<const char*, Status>> cases = {
        {"show", shell.show_webview("gone")},
        {"hide", shell.hide_webview("gone")},
        {"close", shell.close_webview("gone")},
        {"move", shell.set_webview_position("gone", 1, 1)},
        {"size", shell.set_webview_size("gone", 1, 1)},
        {"navigate", shell.navigate_webview("gone", "https://example.com/")},
        {"eval", shell.eval_webview("gone", "1")},
    };
    for (const auto& [what, status] : cases) {
        ASSERT_FALSE(status) << what;
        EXPECT_EQ(status.error(), "webview not found") << what;
    }
    auto created = shell.create_webview("nowhere", {"x", page("x"), 0, 0, 10, 10, {}});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "window not found");
    EXPECT_EQ(shell.close_window("nowhere").error(), "window not found");
}

TEST(QtShell, TopLevelWindowOpensAndCloses) {
    auto& shell = *harness->shell;
    shell::WindowSpec spec{"second", page("second"), "第二个窗口", 500, 400, true, true};
    ASSERT_TRUE(from_worker([&] { return shell.create_window(spec); }));
    auto size = shell.window_inner_size("second");
    ASSERT_TRUE(size);
    auto scale = shell.window_scale_factor("second");
    EXPECT_EQ(size->width, static_cast<std::uint32_t>(std::lround(500 * *scale)));
    EXPECT_EQ(size->height, static_cast<std::uint32_t>(std::lround(400 * *scale)));
    EXPECT_EQ(shell.create_window(spec).error(), "a window with label `second` already exists");
    ASSERT_TRUE(from_worker([&] { return shell.close_window("second"); }));
    EXPECT_FALSE(shell.has_window("second"));
    EXPECT_TRUE(shell.has_window("main"));
}

TEST(QtShell, EmitReachesNativeListenersFromAnyThread) {
    auto& shell = *harness->shell;
    std::mutex mutex;
    std::vector<Json> got;
    const auto id = shell.listen("test:ping", [&](const Json& payload) {
        std::lock_guard lock(mutex);
        got.push_back(payload);
    });
    from_worker([&] {
        shell.emit("test:ping", Json{{"n", 1}});
        shell.emit("test:other", Json(2));
        return 0;
    });
    shell.emit("test:ping", nullptr);
    shell.unlisten(id);
    shell.emit("test:ping", Json(3));
    std::lock_guard lock(mutex);
    EXPECT_EQ(got, (std::vector<Json>{Json{{"n", 1}}, Json(nullptr)}));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    // A head-less engine without its sandbox, and a data folder of its own.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    char dir[] = "/tmp/tarvelle-qt-test-XXXXXX";
    if (!mkdtemp(dir)) return 2;
    setenv("XDG_DATA_HOME", dir, 1);

    auto platform = qt::make_platform(argc, argv);  // registers the local scheme first
    QApplication app(argc, argv);
    auto context = shell::generate_context(shell::embedded_assets());
    if (!context) return 2;

    Harness h;
    harness = &h;
    shell::ShellHooks hooks;
    hooks.setup = [&h](shell::Shell& s) -> Status {
        ++h.setup_calls;
        h.setup_saw_main = s.has_window("main");
        h.setup_on_ui = on_ui_thread();
        return {};
    };
    h.shell = std::make_unique<qt::QtShell>(std::move(*context), std::move(hooks));
    if (auto st = h.shell->build(); !st) return 2;
    if (!pump_until([&] { return h.setup_calls.load() > 0; })) return 2;

    const int result = RUN_ALL_TESTS();
    h.shell.reset();
    std::error_code ec;  // the engine may still be writing there
    std::filesystem::remove_all(dir, ec);
    return result;
}
