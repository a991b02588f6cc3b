// The Qt shell's window and web-view operations, driven through the Shell interface the way
// the domain code drives it: from worker threads, with handlers that must run on the UI thread.
#include "shell/qt/qt_shell.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QThread>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "embedded/kHomeLinkScript.h"
#include "embedded/kUserDeviceScript.h"
#include "shell/context.h"
#include "shell/origin.h"
#include "shell/qt/first_geometry.h"
#include "shell/qt/page.h"
#include "shell/qt/platform.h"

using namespace tarvelle;
using namespace std::chrono_literals;

namespace {

// One shell for the whole run: the web engine's profile lives once per process.
struct Harness {
    std::unique_ptr<qt::QtShell> shell;
    std::atomic<int> setup_calls{0};
    std::atomic<bool> setup_saw_main{false};
    std::atomic<bool> setup_on_ui{false};
    // Calls of the application command "test_hold", kept unanswered until a case answers them.
    std::mutex held_mutex;
    std::vector<shell::CommandCall> held;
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
    std::string allow_prefix;  // when set, only URLs beginning with it are let through

    shell::WebViewHandlers handlers() {
        shell::WebViewHandlers h;
        h.on_page_load = [this](shell::PageLoadPhase phase, const std::string& url) {
            std::lock_guard lock(mutex);
            off_ui |= !on_ui_thread();
            const char* what = phase == shell::PageLoadPhase::Started    ? "started "
                               : phase == shell::PageLoadPhase::Finished ? "finished "
                                                                         : "failed ";
            loads.push_back(what + url);
        };
        h.on_navigation = [this](const std::string& url) {
            std::lock_guard lock(mutex);
            off_ui |= !on_ui_thread();
            navigations.push_back(url);
            if (!allow_prefix.empty()) return url.starts_with(allow_prefix);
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
    bool asked_about(const std::string& prefix) {
        std::lock_guard lock(mutex);
        return std::any_of(navigations.begin(), navigations.end(),
                           [&](const std::string& n) { return n.starts_with(prefix); });
    }
    void clear() {
        std::lock_guard lock(mutex);
        loads.clear();
        navigations.clear();
        titles.clear();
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

// The main window's first size on screens with less room than its 1180 x 760 (the window on a
// real screen is tried by the whole-program tests).
TEST(QtShell, TheFirstGeometryFitsTheScreensAvailableArea) {
    const QSize size(1180, 760);
    const QSize minimum(860, 560);
    struct Case {
        const char* what;
        QRect available;
        std::optional<QRect> want;
    };
    const std::vector<Case> cases = {
        {"room to spare", {0, 0, 1600, 1000}, std::nullopt},
        {"exactly the room", {0, 0, 1180, 760}, std::nullopt},
        {"1920 x 1080 at 150 %", {0, 0, 1280, 720}, QRect(50, 0, 1180, 720)},
        {"the same under a top panel", {0, 27, 1280, 693}, QRect(50, 27, 1180, 693)},
        {"1024 x 600", {0, 0, 1024, 600}, QRect(0, 0, 1024, 600)},
        {"too narrow only", {0, 0, 1100, 900}, QRect(0, 70, 1100, 760)},
        {"a second screen to the right", {1920, 0, 1024, 768}, QRect(1920, 4, 1024, 760)},
        {"smaller than the minimum", {0, 0, 800, 480}, QRect(0, 0, 860, 560)},
        {"nothing known of the screen", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = qt::first_geometry(size, minimum, c.available);
        EXPECT_EQ(got, c.want) << c.what;
    }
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

QWidget* top_level(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == title && !w->isHidden()) return w;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == title) return w;
    return nullptr;
}

// What a second start of the client asks of the running one: its main window in front of the
// user, however it was left. (Head-less, a window hidden while active keeps the platform's focus,
// so only the window behind another shows the activation; the whole-program tests see it on X.)
TEST(QtShell, PresentBringsTheWindowForwardHoweverItWasLeft) {
    auto& shell = *harness->shell;
    QWidget* main = top_level("岚序笔记");
    ASSERT_NE(main, nullptr);
    struct Case {
        std::string name;
        std::function<void()> leave;
        std::function<bool()> forward;
    };
    const auto shown = [main] { return main->isVisible() && !main->isMinimized(); };
    const std::vector<Case> cases = {
        {"hidden", [&] { main->hide(); }, shown},
        {"minimised", [&] { main->showMinimized(); }, shown},
        {"behind another window",
         [&] {
             ASSERT_TRUE(shell.create_window({"other", page("other"), "other", 300, 200, true, true}));
             ASSERT_TRUE(pump_until([] { return QApplication::activeWindow() && QApplication::activeWindow()->windowTitle() == "other"; }));
         },
         [&] { return shown() && main->isActiveWindow(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.leave();
        pump_until([] { return false; }, 100ms);
        ASSERT_FALSE(c.forward());
        ASSERT_TRUE(from_worker([&] { return shell.present_window("main"); }));
        EXPECT_TRUE(pump_until(c.forward, 5s));
        if (shell.has_window("other")) {
            EXPECT_TRUE(shell.close_window("other"));
        }
    }
    EXPECT_EQ(shell.present_window("nowhere").error(), "window not found");
}

// The engine's profile keeps everything in the data folder, and the windows keep the class the
// installed desktop entry matches.
TEST(QtShell, NothingIsWrittenBesideTheDataFolder) {
    const std::filesystem::path data_home = std::getenv("XDG_DATA_HOME");
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(data_home)) entries.push_back(entry.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{"com.drovik.tarvelle"});
    EXPECT_TRUE(std::filesystem::is_directory(data_home / "com.drovik.tarvelle" / "webview"));
    EXPECT_EQ(QCoreApplication::applicationName().toStdString(), "tarvelle");
}

// Closed by the shell, or by the user with the window's own close button (the window manager
// closes the widget; the shell hears of it only as it is destroyed).
TEST(QtShell, AWindowTakesTheViewsInsideItAlong) {
    auto& shell = *harness->shell;
    for (const bool by_user : {false, true}) {
        SCOPED_TRACE(by_user ? "closed by the user" : "closed by the shell");
        ASSERT_TRUE(shell.create_window({"holder", page("holder"), "holder", 300, 200, true, true}));
        ASSERT_TRUE(shell.create_webview("holder", {"inside", page("inside"), 0, 0, 100, 100, {}}));
        ASSERT_TRUE(shell.create_webview("holder", {"beside", page("beside"), 100, 0, 100, 100, {}}));
        if (by_user) {
            QWidget* window = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->windowTitle() == "holder") window = w;
            ASSERT_NE(window, nullptr);
            window->close();
        } else {
            ASSERT_TRUE(from_worker([&] { return shell.close_window("holder"); }));
        }
        pump_until([] { return false; }, 100ms);
        EXPECT_FALSE(shell.has_window("holder"));
        EXPECT_FALSE(shell.has_webview("inside"));
        EXPECT_FALSE(shell.has_webview("beside"));
        // The labels are free again.
        ASSERT_TRUE(shell.create_webview("main", {"inside", page("again"), 0, 0, 10, 10, {}}));
        EXPECT_TRUE(shell.has_webview("inside"));
        EXPECT_TRUE(shell.close_webview("inside"));
    }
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

// ---- what the engine reports, against pages of a loopback HTTP server -------------------------

// The pages the cases below load. Every path not listed answers a page titled "path:" + path.
class PageServer {
public:
    PageServer() {
        server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
            std::lock_guard lock(mutex_);
            ++hits_[req.method + " " + req.path];
        });
        // As the service's pages do: a form's answer; its address fetched plainly is refused.
        server_.Post("/form", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><title>posted</title>", "text/html");
        });
        server_.Get("/form", [](const httplib::Request&, httplib::Response& res) {
            res.status = 405;
            res.set_content("<!doctype html><title>not allowed</title>", "text/html");
        });
        // A page that leaves for about:blank as it loads, replacing its entry or adding one.
        server_.Get("/leaves", [](const httplib::Request& req, httplib::Response& res) {
            const std::string how = req.has_param("replace") ? "replace" : "assign";
            res.set_content("<!doctype html><title>leaves</title><script>location." + how + "('about:blank')</script>",
                            "text/html");
        });
        server_.Get("/error", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("<!doctype html><title>broken</title><h1>500</h1>", "text/html");
        });
        server_.Get("/long", [](const httplib::Request& req, httplib::Response& res) {
            // As the service's device script does: the long report, at once followed by another title.
            const std::string then = req.has_param("then") ? "document.title = 'OSTREL_USER:x';" : "";
            res.set_content("<!doctype html><title>start</title><script>document.title = 'OSTREL_DEVICE:' + "
                            "'A'.repeat(8000);" + then + "</script>",
                            "text/html");
        });
        server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(1500ms);
            res.set_content("<!doctype html><title>slow</title>", "text/html");
        });
        server_.Get("/user", [](const httplib::Request&, httplib::Response& res) {
            // The errors that reach the page are counted.
            res.set_content("<!doctype html><title>user</title><div data-username=\"ann\"></div><script>"
                            "window.__escaped = [];"
                            "addEventListener('error', (e) => __escaped.push(String(e.message)));"
                            "</script>",
                            "text/html");
        });
        server_.Get("/nocontent", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        server_.Get("/download", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"notes.txt\"");
            res.set_content("notes", "application/octet-stream");
        });
        server_.Get("/set-cookie", [](const httplib::Request& req, httplib::Response& res) {
            std::string cookie = req.get_param_value("name") + "=1; Max-Age=3600; Path=/";
            if (req.has_param("domain")) cookie += "; Domain=" + req.get_param_value("domain");
            res.set_header("Set-Cookie", cookie);
            res.set_content("<!doctype html><title>set</title>", "text/html");
        });
        server_.Get("/cookies", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(
                "<!doctype html><title>cookies:" + req.get_header_value("Cookie") + "</title>",
                "text/html");
        });
        server_.Get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect(req.get_param_value("to"));
        });
        server_.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("<!doctype html><title>path:" + req.path +
                                "</title><a id=\"blank\" href=\"about:blank\">blank</a>",
                            "text/html");
        });
        server_.set_keep_alive_max_count(1);  // no connection outlives its request
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~PageServer() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The same server under another name: every *.localhost name is the loopback address.
    std::string at(const std::string& host) const {
        return "http://" + host + ":" + std::to_string(port_);
    }
    // How often "METHOD /path" was asked for.
    int hits(const std::string& request) {
        std::lock_guard lock(mutex_);
        return hits_[request];
    }

private:
    std::mutex mutex_;
    std::map<std::string, int> hits_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// A loopback port that nothing listens on.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);  // bound but never listening, then closed: connections are refused
    return port;
}

qt::ShellPage* find_page(const std::string& label) {
    for (QWidget* w : QApplication::allWidgets())
        if (auto* view = qobject_cast<QWebEngineView*>(w))
            if (auto* page = qobject_cast<qt::ShellPage*>(view->page()); page && page->webview_label() == label)
                return page;
    return nullptr;
}

// The terminal load statuses the engine reported for a page, by URL.
struct EngineLoads {
    explicit EngineLoads(qt::ShellPage* page) {
        QObject::connect(page, &QWebEnginePage::loadingChanged, &context, [this](const QWebEngineLoadingInfo& info) {
            if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
                ended.push_back(info.url().toString(QUrl::FullyEncoded).toStdString());
        });
    }
    bool ended_at(const std::string& url) const { return std::find(ended.begin(), ended.end(), url) != ended.end(); }
    QObject context;
    std::vector<std::string> ended;
};

// Runs a script in the page's main world and answers its value.
QVariant run_script(QWebEnginePage* page, const QString& script) {
    // The engine may answer after the wait gave up (at the latest when the page goes away).
    auto answer = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [answer](const QVariant& v) { *answer = v; });
    EXPECT_TRUE(pump_until([&] { return answer->has_value(); })) << script.toStdString();
    return answer->value_or(QVariant());
}

// What a command call from the page's own script is answered: "ok: " + the value's JSON text or
// "error: " + the error text.
std::string call_from(QWebEnginePage* page, const std::string& command) {
    run_script(page, QString::fromStdString("window.__answer = undefined; window.__TARVELLE_IPC__.invoke('" + command +
                                            R"(').then((v) => { __answer = 'ok: ' + JSON.stringify(v); },
                                                    (e) => { __answer = 'error: ' + e; }), true)"));
    QVariant answer;
    pump_until([&] {
        answer = run_script(page, "window.__answer");
        return answer.typeId() == QMetaType::QString;
    }, 5s);
    return answer.toString().toStdString();
}

TEST(QtShellEngine, OnlyALoadThatSucceededIsFinishedAndAFailedOneSaysSo) {
    PageServer server;
    struct Case {
        const char* what;
        std::string url;
        const char* ended;  // how the handler heard of the end
    };
    const std::vector<Case> cases = {
        {"a host that cannot be reached",
         "http://127.0.0.1:" + std::to_string(closed_port()) + "/app/", "failed "},
        {"an HTTP error page of the server", server.base() + "/error", "failed "},
        {"a page the server answered", server.base() + "/app/", "finished "},
    };
    auto& shell = *harness->shell;
    for (const auto& c : cases) {
        Seen seen;
        // A label of its own: the view closed last may not be gone yet.
        const std::string label = "loads-" + std::to_string(&c - cases.data());
        ASSERT_TRUE(shell.create_webview("main", {label, c.url, 0, 0, 100, 100, seen.handlers()})) << c.what;
        EngineLoads engine(find_page(label));
        ASSERT_TRUE(pump_until([&] { return engine.ended_at(c.url); })) << c.what;
        pump_until([] { return false; }, 200ms);
        EXPECT_TRUE(seen.saw_load("started " + c.url)) << c.what << ::testing::PrintToString(seen.loads);
        for (const char* ended : {"finished ", "failed "})
            EXPECT_EQ(seen.saw_load(ended + c.url), std::string(ended) == c.ended)
                << c.what << ::testing::PrintToString(seen.loads);
        ASSERT_TRUE(shell.close_webview(label));
    }
}

TEST(QtShellEngine, RemovingTheCookiesOfSomeHostsKeepsTheOthers) {
    PageServer server;
    auto& shell = *harness->shell;
    Seen seen;
    ASSERT_TRUE(
        shell.create_webview("main", {"cookies", "about:blank", 0, 0, 100, 100, seen.handlers()}));
    const auto visit = [&](const std::string& url) {
        seen.clear();
        EXPECT_TRUE(shell.navigate_webview("cookies", url));
        EXPECT_TRUE(pump_until([&] { return seen.saw_load("finished " + url); })) << url;
    };
    // What a page of `host` is sent.
    const auto sent_to = [&](const std::string& host) {
        visit(server.at(host) + "/cookies");
        std::lock_guard lock(seen.mutex);
        for (const auto& t : seen.titles)
            if (t.starts_with("cookies:")) return t.substr(8);
        return std::string("?");
    };
    visit(server.at("www.svc.localhost") + "/set-cookie?name=own");
    visit(server.at("www.svc.localhost") + "/set-cookie?name=wide&domain=svc.localhost");
    visit(server.at("id.svc.localhost") + "/set-cookie?name=idp");
    visit(server.at("elsewhere.localhost") + "/set-cookie?name=other");
    visit(server.at("deep.www.svc.localhost") + "/set-cookie?name=below");
    pump_until([] { return false; }, 300ms);  // the store's notices of the new cookies
    ASSERT_EQ(sent_to("www.svc.localhost"), "own=1; wide=1");
    ASSERT_EQ(sent_to("id.svc.localhost"), "wide=1; idp=1");

    ASSERT_TRUE(from_worker([&] {
        return shell.remove_cookies({"www.svc.localhost", "id.svc.localhost"});
    }));
    pump_until([] { return false; }, 300ms);
    EXPECT_EQ(sent_to("www.svc.localhost"), "");
    EXPECT_EQ(sent_to("id.svc.localhost"), "");
    EXPECT_EQ(sent_to("elsewhere.localhost"), "other=1");
    // A host below a service host is not one of them: its own cookie stays.
    EXPECT_EQ(sent_to("deep.www.svc.localhost"), "below=1");
    EXPECT_TRUE(shell.close_webview("cookies"));
}

TEST(QtShellEngine, AnOffTheRecordWindowSharesNothingWithTheOtherPages) {
    PageServer server;
    auto& shell = *harness->shell;
    const std::string host = "www.private.localhost";
    shell::WindowSpec spec{
        "private", server.at(host) + "/set-cookie?name=inside", "私密", 300, 200, true, false};
    spec.off_the_record = true;
    ASSERT_TRUE(from_worker([&] { return shell.create_window(spec); }));
    qt::ShellPage* inside = find_page("private");
    ASSERT_TRUE(inside);
    EXPECT_TRUE(inside->profile()->isOffTheRecord());
    EXPECT_EQ(inside->profile()->httpCacheType(), QWebEngineProfile::MemoryHttpCache);
    ASSERT_TRUE(
        pump_until([&] { return run_script(inside, "document.title").toString() == "set"; }));

    // The window's cookie does not reach a page of the same host elsewhere.
    Seen seen;
    const std::string probe = server.at(host) + "/cookies";
    ASSERT_TRUE(shell.create_webview("main", {"outside", probe, 0, 0, 100, 100, seen.handlers()}));
    ASSERT_TRUE(pump_until([&] { return seen.saw_load("finished " + probe); }));
    EXPECT_TRUE(seen.saw_title("cookies:"));
    EXPECT_TRUE(shell.close_webview("outside"));

    QPointer<QWebEngineProfile> own(inside->profile());
    ASSERT_TRUE(from_worker([&] { return shell.close_window("private"); }));
    EXPECT_TRUE(pump_until([&] { return own.isNull(); })) << "the window's profile ends with it";
}

TEST(QtShellEngine, UrlsReachTheHandlersFullyEncoded) {
    PageServer server;
    auto& shell = *harness->shell;
    Seen seen;
    const std::string url = server.base() + "/a%20b/?q=c%20d#e%20f";
    ASSERT_TRUE(shell.create_webview("main", {"encoded", url, 0, 0, 100, 100, seen.handlers()}));
    ASSERT_TRUE(pump_until([&] { return seen.saw_title("path:/a b/"); })) << ::testing::PrintToString(seen.titles);
    ASSERT_TRUE(pump_until([&] { return seen.saw_load("finished " + url); })) << ::testing::PrintToString(seen.loads);
    {
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.navigations, std::vector<std::string>{url});
    }
    EXPECT_TRUE(seen.saw_load("started " + url));
    EXPECT_TRUE(shell.close_webview("encoded"));
}

TEST(QtShellEngine, ATitleLongerThanTheEngineLimitArrivesWhole) {
    PageServer server;
    auto& shell = *harness->shell;
    const std::string report = "OSTREL_DEVICE:" + std::string(8000, 'A');
    for (const std::string query : {"", "?then"}) {
        Seen seen;
        ASSERT_TRUE(shell.create_webview("main", {"titles", server.base() + "/long" + query, 0, 0, 100, 100, seen.handlers()}));
        ASSERT_TRUE(pump_until([&] { return seen.saw_title(report); })) << query;
        if (!query.empty()) {
            EXPECT_TRUE(pump_until([&] { return seen.saw_title("OSTREL_USER:x"); }));
        }
        pump_until([] { return false; }, 200ms);
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(std::count(seen.titles.begin(), seen.titles.end(), report), 1) << query;
        for (const auto& t : seen.titles) EXPECT_TRUE(t == report || t.size() < 4096) << "a cut title of " << t.size();
        EXPECT_TRUE(shell.close_webview("titles"));
    }
}

TEST(QtShellEngine, EveryMainFrameNavigationMeetsTheGuard) {
    PageServer server;
    auto& shell = *harness->shell;
    const std::string home = server.base() + "/home";
    struct Case {
        const char* what;
        const char* script;
        const char* target;
    };
    const std::vector<Case> cases = {
        {"about:blank by location", "location.assign('about:blank')", "about:blank"},
        {"about:blank by a link", "document.getElementById('blank').click()", "about:blank"},
        {"a blob: URL by location",
         "location.assign(URL.createObjectURL(new Blob(['<title>blob</title>'], {type: 'text/html'})))", "blob:"},
    };
    for (const auto& c : cases) {
        Seen seen;
        seen.allow_prefix = server.base();
        const std::string label = "guarded-" + std::to_string(&c - cases.data());
        ASSERT_TRUE(shell.create_webview("main", {label, home, 0, 0, 100, 100, seen.handlers()}));
        ASSERT_TRUE(pump_until([&] { return seen.saw_title("path:/home"); })) << c.what;
        qt::ShellPage* page = find_page(label);
        ASSERT_TRUE(shell.eval_webview(label, c.script));
        EXPECT_TRUE(pump_until([&] { return seen.asked_about(c.target); }))
            << c.what << ::testing::PrintToString(seen.navigations);
        // The page is back where it was, and its handlers never heard of the refused page.
        pump_until([] { return false; }, 500ms);
        EXPECT_TRUE(pump_until([&] { return page->url().toString().toStdString() == home; }))
            << c.what << " " << page->url().toString().toStdString();
        EXPECT_FALSE(seen.saw_title("blob")) << c.what;
        {
            std::lock_guard lock(seen.mutex);
            for (const auto& l : seen.loads) EXPECT_EQ(l.find(c.target), std::string::npos) << c.what << ": " << l;
        }
        ASSERT_TRUE(shell.close_webview(label));
    }
}

// The page scripts that the native side evaluates in the service's pages keep every error to
// themselves: what they did before it stays done, the page sees none, and a failed request
// still reports the user again.
TEST(QtShellEngine, PageScriptsKeepTheirErrorsToThemselves) {
    PageServer server;
    auto& shell = *harness->shell;
    const std::string user_device(embedded::kUserDeviceScript);
    const std::string home_link(embedded::kHomeLinkScript);
    struct Case {
        const char* what;
        const char* page_setup;
        const std::string& script;
        const char* title;  // what the page's title is afterwards
    };
    const std::vector<Case> cases = {
        {"storage that throws", "Object.defineProperty(window, 'localStorage', {get() { throw new Error('no storage'); }})",
         user_device, "OSTREL_USER:ann"},
        // The page's request marks the title, so that a user title after it is a second report.
        {"a request that throws at once", "window.fetch = () => { document.title = 'asked'; throw new Error('no network'); }",
         user_device, "asked"},
        {"a request that fails later", "window.fetch = () => { document.title = 'asked'; return Promise.reject(new Error('offline')); }",
         user_device, "OSTREL_USER:ann"},
        {"an answer that is no JSON",
         "window.fetch = () => { document.title = 'asked'; return Promise.resolve(new Response('<html>')); }", user_device,
         "OSTREL_USER:ann"},
        {"listeners that cannot be added", "document.addEventListener = () => { throw new Error('no listeners'); }",
         home_link, "user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string label = "scripts-" + std::to_string(&c - cases.data());
        Seen seen;
        ASSERT_TRUE(shell.create_webview("main", {label, server.base() + "/user", 0, 0, 100, 100, seen.handlers()}));
        qt::ShellPage* page = find_page(label);
        ASSERT_TRUE(pump_until([&] { return seen.saw_title("user"); }));
        run_script(page, QString::fromUtf8(c.page_setup) + QStringLiteral(", true"));
        // Each a whole script, from a task of the page's own, so that whatever escapes reaches it.
        run_script(page, QStringLiteral("setTimeout(() => (0, eval)(%1)), true")
                             .arg(QString::fromStdString(Json(c.script).dump())));
        pump_until([] { return false; }, 300ms);
        EXPECT_EQ(run_script(page, "JSON.stringify(window.__escaped)").toString().toStdString(), "[]");
        EXPECT_EQ(page->title().toStdString(), c.title);
        ASSERT_TRUE(shell.close_webview(label));
    }
}

// A refused navigation that the engine had already started is undone by loading again the page
// the view really shows: never one that was asked for and did not arrive.
TEST(QtShellEngine, ARefusedNavigationReturnsToThePageReallyShown) {
    PageServer server;
    auto& shell = *harness->shell;
    const std::string home = server.base() + "/home";
    const std::string outside = "http://outside.invalid/";
    struct Case {
        const char* what;
        std::string first;   // the view's first address
        std::string then;    // then followed from that page as a link (none: nothing)
        std::string asked;   // what the gate was asked about and never showed
        std::string shown;   // the page on screen afterwards (none: no page was ever shown)
    };
    const std::vector<Case> cases = {
        {"a same-host link answered 204", home, "/nocontent", server.base() + "/nocontent", home},
        {"a same-host link to a download", home, "/download", server.base() + "/download", home},
        {"a first navigation whose redirect is refused", server.base() + "/redirect?to=" + outside, "", outside, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Seen seen;
        seen.allow_prefix = server.base();
        const std::string label = "shown-" + std::to_string(&c - cases.data());
        ASSERT_TRUE(shell.create_webview("main", {label, c.first, 0, 0, 100, 100, seen.handlers()}));
        qt::ShellPage* page = find_page(label);
        if (!c.then.empty()) {
            ASSERT_TRUE(pump_until([&] { return seen.saw_title("path:/home"); }));
            ASSERT_TRUE(shell.eval_webview(label, "(() => { const a = document.createElement('a'); a.href = '" + c.then +
                                                      "'; document.body.append(a); a.click(); })()"));
        }
        ASSERT_TRUE(pump_until([&] { return seen.asked_about(c.asked); })) << ::testing::PrintToString(seen.navigations);
        pump_until([] { return false; }, 500ms);
        seen.clear();

        ASSERT_TRUE(shell.eval_webview(label, "location.assign('about:blank')"));
        ASSERT_TRUE(pump_until([&] { return seen.asked_about("about:blank"); }));
        // The reload takes what the engine takes (long on a loaded machine); after it, time for
        // a second one that must not come.
        if (!c.shown.empty()) pump_until([&] { return seen.saw_load("finished " + c.shown); });
        pump_until([] { return false; }, 1500ms);
        std::lock_guard lock(seen.mutex);
        const auto trace = ::testing::PrintToString(seen.navigations) + ::testing::PrintToString(seen.loads) +
                           ::testing::PrintToString(seen.titles);
        if (!c.shown.empty()) {
            EXPECT_EQ(page->url().toString(QUrl::FullyEncoded).toStdString(), c.shown) << trace;
            // One refusal, one reload of the page on screen.
            EXPECT_EQ(seen.navigations, (std::vector<std::string>{"about:blank", c.shown})) << trace;
            EXPECT_EQ(std::count(seen.loads.begin(), seen.loads.end(), "started " + c.shown), 1) << trace;
            EXPECT_EQ(std::count(seen.loads.begin(), seen.loads.end(), "finished " + c.shown), 1) << trace;
        } else {
            EXPECT_EQ(seen.navigations, std::vector<std::string>{"about:blank"}) << trace;
        }
        // The handlers never hear of the refused page.
        for (const auto& l : seen.loads) EXPECT_EQ(l.find("about:blank"), std::string::npos) << trace;
        EXPECT_EQ(std::count(seen.titles.begin(), seen.titles.end(), "about:blank"), 0) << trace;
        ASSERT_TRUE(shell.close_webview(label));
    }
}

// Undoing a refusal returns to the history entry that was shown, so the history is as if the
// refused navigation had not happened: the page before is one step back, and the refused entry
// is not stepped on again on the way there.
TEST(QtShellEngine, UndoingARefusalLeavesTheHistoryAsItWas) {
    PageServer server;
    auto& shell = *harness->shell;
    Seen seen;
    seen.allow_prefix = server.base();
    const std::string a = server.base() + "/a";
    ASSERT_TRUE(shell.create_webview("main", {"history", a, 0, 0, 100, 100, seen.handlers()}));
    qt::ShellPage* page = find_page("history");
    ASSERT_TRUE(pump_until([&] { return seen.saw_load("finished " + a); }));
    ASSERT_TRUE(shell.eval_webview("history", "(() => { const l = document.createElement('a'); l.href = '/b'; "
                                              "document.body.append(l); l.click(); })()"));
    // Once it has loaded: a navigation before that replaces the page's entry.
    ASSERT_TRUE(pump_until([&] { return seen.saw_load("finished " + server.base() + "/b"); }));
    const std::string b = server.base() + "/b";
    const auto loads_of_b = [&] {
        std::lock_guard lock(seen.mutex);
        return std::count(seen.loads.begin(), seen.loads.end(), "finished " + b);
    };
    // Twice: the page the first undo brought back, once it has loaded, is brought back again.
    // How long the undo's own load takes is the engine's (slow under the sanitizers): the second
    // refusal comes only after that load.
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(shell.eval_webview("history", "document.getElementById('blank').click()"));
        ASSERT_TRUE(pump_until([&] {
            std::lock_guard lock(seen.mutex);
            return std::count(seen.navigations.begin(), seen.navigations.end(), "about:blank") == i;
        }));
        ASSERT_TRUE(pump_until([&] { return loads_of_b() == i + 1; })) << "refusal " << i;
        pump_until([] { return false; }, 1000ms);
        EXPECT_EQ(page->url().toString(QUrl::FullyEncoded).toStdString(), b) << "refusal " << i;
    }

    // Back from /b is /a, and back from /a is nowhere: the view stays on /a.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(shell.eval_webview("history", "history.back()"));
        pump_until([&] { return page->url().toString(QUrl::FullyEncoded).toStdString() == a; });
        pump_until([] { return false; }, 1000ms);
        EXPECT_EQ(page->url().toString(QUrl::FullyEncoded).toStdString(), a) << "back " << i + 1;
    }
    std::lock_guard lock(seen.mutex);
    const auto trace = ::testing::PrintToString(seen.navigations) + ::testing::PrintToString(seen.loads);
    EXPECT_EQ(std::count(seen.navigations.begin(), seen.navigations.end(), "about:blank"), 2) << trace;
    ASSERT_TRUE(shell.close_webview("history"));
}

// After a form's answer, the undo goes back to that answer's entry, also where the refused page
// had taken it (location.replace): the engine shows the answer again from its cache, without
// posting the form a second time and without fetching its address (which the service answers
// 405).
TEST(QtShellEngine, UndoingARefusalAfterAFormPost) {
    auto& shell = *harness->shell;
    for (const std::string how : {"assign", "replace"}) {
        SCOPED_TRACE(how);
        PageServer server;
        Seen seen;
        seen.allow_prefix = server.base();
        const std::string form = server.base() + "/form";
        const std::string label = "posted-" + how;  // the view closed last may not be gone yet
        ASSERT_TRUE(shell.create_webview("main", {label, server.base() + "/a", 0, 0, 100, 100, seen.handlers()}));
        qt::ShellPage* page = find_page(label);
        ASSERT_TRUE(pump_until([&] { return seen.saw_load("finished " + server.base() + "/a"); }));
        ASSERT_TRUE(shell.eval_webview(label, "(() => { const f = document.createElement('form'); f.method = 'post'; "
                                                 "f.action = '/form'; document.body.append(f); f.submit(); })()"));
        ASSERT_TRUE(pump_until([&] { return seen.saw_title("posted") && seen.saw_load("finished " + form); }));
        seen.clear();
        ASSERT_TRUE(shell.eval_webview(label, "location." + how + "('about:blank')"));
        ASSERT_TRUE(pump_until([&] { return seen.asked_about("about:blank"); }));
        // The undo shows the answer again through a load of its own, which takes what the
        // engine takes (until it has, the view reports the refused address).
        pump_until([&] { return seen.saw_load("finished " + form); });
        pump_until([] { return false; }, 1500ms);
        std::lock_guard lock(seen.mutex);
        const auto trace = ::testing::PrintToString(seen.navigations) + ::testing::PrintToString(seen.loads) +
                           ::testing::PrintToString(seen.titles);
        EXPECT_EQ(page->url().toString(QUrl::FullyEncoded).toStdString(), form) << trace;
        EXPECT_EQ(page->title().toStdString(), "posted") << trace;
        EXPECT_EQ(server.hits("POST /form"), 1) << trace;
        EXPECT_EQ(server.hits("GET /form"), 0) << trace;
        ASSERT_TRUE(shell.close_webview(label));
    }
}

// A page that leaves for about:blank as it loads is brought back once; when the page an undo
// brought back leaves again, that refusal is reported but not undone, and the view shows the
// empty page, which its handlers never hear of, until the next navigation.
TEST(QtShellEngine, APageThatLeavesAsItLoadsIsBroughtBackOnce) {
    auto& shell = *harness->shell;
    for (const std::string how : {"replace", "assign"}) {
        SCOPED_TRACE(how);
        PageServer server;
        Seen seen;
        seen.allow_prefix = server.base();
        const std::string leaves = server.base() + "/leaves?" + how;
        const std::string label = "leaves-" + how;  // the view closed last may not be gone yet
        ASSERT_TRUE(shell.create_webview("main", {label, leaves, 0, 0, 100, 100, seen.handlers()}));
        qt::ShellPage* page = find_page(label);
        ASSERT_TRUE(pump_until([&] { return seen.asked_about("about:blank"); }));
        // Both loads of the page take what the engine takes; after them, time for a third
        // that must not come.
        pump_until([&] {
            std::lock_guard lock(seen.mutex);
            return std::count(seen.loads.begin(), seen.loads.end(), "started " + leaves) >= 2 &&
                   std::count(seen.navigations.begin(), seen.navigations.end(), "about:blank") >= 2;
        });
        pump_until([] { return false; }, 3000ms);
        {
            std::lock_guard lock(seen.mutex);
            const auto trace = ::testing::PrintToString(seen.navigations) + ::testing::PrintToString(seen.loads);
            const auto refusals = std::count(seen.navigations.begin(), seen.navigations.end(), "about:blank");
            EXPECT_LE(server.hits("GET /leaves"), 2) << trace;
            // Each refusal is asked about (and so reported) once: one for each time the page was
            // loaded (the second time the engine may take it from its cache).
            const auto loaded = std::count(seen.loads.begin(), seen.loads.end(), "started " + leaves);
            EXPECT_EQ(loaded, 2) << trace;
            EXPECT_EQ(refusals, loaded) << trace;
            for (const auto& l : seen.loads) EXPECT_EQ(l.find("about:blank"), std::string::npos) << trace;
            for (const auto& t : seen.titles) EXPECT_EQ(t.find("about:blank"), std::string::npos) << trace;
        }
        EXPECT_EQ(page->url().toString().toStdString(), "about:blank");
        // The view is not stuck: the next navigation shows its page.
        ASSERT_TRUE(shell.navigate_webview(label, server.base() + "/after"));
        EXPECT_TRUE(pump_until([&] { return seen.saw_title("path:/after") && seen.saw_load("finished " + server.base() + "/after"); }))
            << ::testing::PrintToString(seen.loads);
        ASSERT_TRUE(shell.close_webview(label));
    }
}

TEST(QtShellEngine, ServiceViewsAndWindowsNeverShowTheShellsOwnPages) {
    PageServer server;
    auto& shell = *harness->shell;
    const std::string own = std::string(shell::kAssetOrigin) + "/index.html";
    const std::string start = server.base() + "/start";

    // Asked for at creation, by the native side, and by the page itself.
    Seen seen;
    ASSERT_TRUE(shell.create_webview("main", {"service", own, 0, 0, 100, 100, seen.handlers()}));
    qt::ShellPage* page = find_page("service");
    {
        EngineLoads engine(page);
        ASSERT_TRUE(pump_until([&] { return engine.ended_at(own); }));
    }
    ASSERT_TRUE(shell.navigate_webview("service", start));
    ASSERT_TRUE(pump_until([&] { return seen.saw_title("path:/start"); }));
    for (const std::string how : {"native", "page"}) {
        EngineLoads engine(page);
        if (how == "native") {
            ASSERT_TRUE(shell.navigate_webview("service", own));
        } else {
            ASSERT_TRUE(shell.eval_webview("service", "location.assign('" + own + "')"));
        }
        pump_until([&] { return engine.ended_at(own); }, 2s);
        pump_until([] { return false; }, 300ms);
        EXPECT_EQ(page->url().toString().toStdString(), start) << how;
        EXPECT_EQ(call_from(page, "get_local_user"), "error: Command get_local_user not allowed by ACL") << how;
    }
    // The guard is not even asked: the refusal comes first.
    EXPECT_FALSE(seen.asked_about(std::string(qt::QtShell::kScheme))) << ::testing::PrintToString(seen.navigations);
    EXPECT_FALSE(seen.saw_load("finished " + own));
    ASSERT_TRUE(shell.close_webview("service"));

    // A window opened at run time (the identity provider's sign-in) is refused the same way.
    ASSERT_TRUE(shell.create_window({"signin", own, "sign-in", 300, 200, false, false}));
    qt::ShellPage* window_page = find_page("signin");
    ASSERT_NE(window_page, nullptr);
    {
        EngineLoads engine(window_page);
        pump_until([&] { return engine.ended_at(own); }, 3s);
        EXPECT_NE(window_page->url().toString().toStdString(), own);
    }
    // Nor does its page get there, and a call from it is refused as from any remote page.
    window_page->load(QUrl(QString::fromStdString(start)));
    ASSERT_TRUE(pump_until([&] { return window_page->title() == "path:/start"; }));
    {
        EngineLoads engine(window_page);
        run_script(window_page, QString::fromStdString("location.assign('" + own + "'), true"));
        pump_until([&] { return engine.ended_at(own); }, 2s);
        pump_until([] { return false; }, 300ms);
    }
    EXPECT_EQ(window_page->url().toString().toStdString(), start);
    EXPECT_EQ(call_from(window_page, "get_local_user"), "error: Command get_local_user not allowed by ACL");
    ASSERT_TRUE(shell.close_window("signin"));
}

// The front end hears its events until a document of another origin replaces it: a navigation
// that never shows (an answer 204, a download, a mail link) leaves it on screen and listening.
TEST(QtShellEngine, APageHearsItsEventsUntilAnotherOriginsDocumentReplacesIt) {
    PageServer server;
    auto& shell = *harness->shell;
    qt::ShellPage* main_page = find_page("main");
    ASSERT_NE(main_page, nullptr);
    const QUrl own(QString::fromStdString(std::string(shell::kAssetOrigin) + "/index.html"));
    ASSERT_TRUE(pump_until([&] {
        return run_script(main_page, "document.readyState === 'complete' && typeof window.__TARVELLE_IPC__ === 'object'")
            .toBool();
    }));
    run_script(main_page, R"(window.__TARVELLE_IPC__.invoke('plugin:event|listen', {
        event: 'test:leave', target: {kind: 'Any'},
        handler: window.__TARVELLE_IPC__.transformCallback(() => { document.title = 'heard'; })
      }).then(() => { document.title = 'listening'; }), true)");
    ASSERT_TRUE(pump_until([&] { return main_page->title() == "listening"; })) << main_page->title().toStdString();
    auto hears = [&] {
        run_script(main_page, "document.title = 'waiting'");
        pump_until([&] { return main_page->title() == "waiting"; });
        shell.emit("test:leave", nullptr);
        return pump_until([&] { return main_page->title() == "heard"; }, 3s);
    };
    ASSERT_TRUE(hears());

    struct Case {
        const char* what;
        std::string script;
    };
    const std::vector<Case> cases = {
        {"another origin's answer 204", "location.assign('" + server.base() + "/nocontent')"},
        {"a download from another origin", "location.assign('" + server.base() + "/download')"},
        {"a mail link without a target",
         "(() => { const a = document.createElement('a'); a.href = 'mailto:someone@example.com'; "
         "document.body.append(a); a.click(); })()"},
    };
    for (const auto& c : cases) {
        run_script(main_page, QString::fromStdString("(" + c.script + ", true)"));
        pump_until([] { return false; }, 700ms);
        EXPECT_EQ(main_page->url().toString().toStdString(), own.toString().toStdString()) << c.what;
        EXPECT_TRUE(hears()) << c.what;
    }

    // While another origin's page is fetched the front end is still on screen and hears; from
    // the moment that page's document is there, nothing more is delivered.
    const QString slow = QString::fromStdString(server.base() + "/slow");
    int delivered = 0;
    std::optional<int> delivered_after_commit;
    QObject context;
    QObject::connect(main_page->bridge(), &qt::Bridge::delivered, &context, [&] { ++delivered; });
    QObject::connect(main_page, &QWebEnginePage::urlChanged, &context, [&](const QUrl& url) {
        if (url.toString() != slow) return;
        const int before = delivered;
        shell.emit("test:leave", nullptr);
        delivered_after_commit = delivered - before;
    });
    run_script(main_page, "location.assign('" + slow + "'), true");
    pump_until([] { return false; }, 300ms);
    EXPECT_TRUE(hears());
    ASSERT_TRUE(pump_until([&] { return delivered_after_commit.has_value(); }));
    EXPECT_EQ(*delivered_after_commit, 0);

    main_page->load(own);
    EXPECT_TRUE(pump_until([&] {
        return run_script(main_page, "document.readyState === 'complete' && typeof window.__TARVELLE_IPC__ === 'object'")
            .toBool();
    }));
}

// Answers every held "test_hold" call with `text` (as a JSON string), from a worker thread as
// a command task would; answers how many there were.
std::size_t answer_held(const std::string& text) {
    std::vector<shell::CommandCall> calls;
    {
        std::lock_guard lock(harness->held_mutex);
        calls.swap(harness->held);
    }
    from_worker([&] {
        for (const auto& call : calls) call.resolve(text);
        return 0;
    });
    return calls.size();
}

std::size_t held_calls() {
    std::lock_guard lock(harness->held_mutex);
    return harness->held.size();
}

bool front_end_ready(qt::ShellPage* page) {
    const QString own = QString::fromStdString(std::string(shell::kAssetOrigin) + "/index.html");
    return pump_until([&] {
        return page->url().toString() == own &&
               run_script(page, "document.readyState === 'complete' && typeof window.__TARVELLE_IPC__ === 'object'")
                   .toBool();
    });
}

// Records every message the page's channel transport brings, as another page's script could.
const QString kTapTransport = QStringLiteral(R"((() => {
    window.__tapped = [];
    const transport = qt.webChannelTransport;
    const before = transport.onmessage;
    transport.onmessage = function (message) {
      __tapped.push(typeof message.data === 'string' ? message.data : JSON.stringify(message.data));
      if (before) return before.call(this, message);
    };
    return true;
  })())");

// A command's answer goes to the document that asked and to no other: a call in flight when its
// document goes (a reload, or another origin's page in its place) is answered to nobody.
TEST(QtShellEngine, AnAnswerReachesOnlyTheDocumentThatAsked) {
    PageServer server;
    qt::ShellPage* main_page = find_page("main");
    ASSERT_NE(main_page, nullptr);
    const QUrl own(QString::fromStdString(std::string(shell::kAssetOrigin) + "/index.html"));
    struct Case {
        const char* what;
        std::function<void()> leave;
        std::string next;  // the URL of the document after it
    };
    const std::vector<Case> cases = {
        {"a reload", [&] { main_page->triggerAction(QWebEnginePage::Reload); }, own.toString().toStdString()},
        {"another origin's page", [&] { main_page->load(QUrl(QString::fromStdString(server.base() + "/other"))); },
         server.base() + "/other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answer_held("left over");
        ASSERT_TRUE(front_end_ready(main_page)) << main_page->url().toString().toStdString();
        run_script(main_page, "window.__TARVELLE_IPC__.invoke('test_hold', {}).then((v) => { document.title = 'old: ' + v; }), true");
        ASSERT_TRUE(pump_until([] { return held_calls() == 1; }));

        // Marked, so that the document before is not taken for the next: a reload keeps the
        // address, and the engine starts it only after it was asked to.
        run_script(main_page, "window.__before = true");
        c.leave();
        ASSERT_TRUE(pump_until([&] {
            return main_page->url().toString(QUrl::FullyEncoded).toStdString() == c.next &&
                   run_script(main_page, "document.readyState === 'complete' && typeof qt === 'object' && "
                                         "typeof window.__TARVELLE_IPC__ === 'object' && !window.__before")
                       .toBool();
        }));
        // The new document's bridge is up once a call of its own is answered.
        const bool local = c.next == own.toString().toStdString();
        std::string first_answer;
        pump_until([&] { return !(first_answer = call_from(main_page, "no_such_command")).empty(); });
        EXPECT_EQ(first_answer, local ? "error: Command no_such_command not found"
                                      : "error: Command no_such_command not allowed by ACL");
        ASSERT_TRUE(run_script(main_page, kTapTransport).toBool());
        if (local) {
            run_script(main_page, "window.__TARVELLE_IPC__.invoke('test_hold', {}).then((v) => { window.__mine = v; }), true");
            ASSERT_TRUE(pump_until([] { return held_calls() == 2; }));
        }

        // The old document's answer first, then the new one's.
        {
            std::vector<shell::CommandCall> calls;
            {
                std::lock_guard lock(harness->held_mutex);
                calls = harness->held;
                harness->held.clear();
            }
            from_worker([&] {
                calls[0].resolve("meant for the old document");
                for (std::size_t i = 1; i < calls.size(); ++i) calls[i].resolve("meant for the new document");
                return 0;
            });
        }
        pump_until([] { return false; }, 500ms);
        const std::string tapped = run_script(main_page, "JSON.stringify(window.__tapped)").toString().toStdString();
        EXPECT_EQ(tapped.find("meant for the old document"), std::string::npos) << tapped;
        if (local) {
            EXPECT_TRUE(pump_until([&] { return run_script(main_page, "window.__mine").toString() == "meant for the new document"; }))
                << tapped;
        }
        EXPECT_FALSE(main_page->title().startsWith("old: ")) << main_page->title().toStdString();
    }
    main_page->load(own);
    EXPECT_TRUE(front_end_ready(main_page));
}

// The render widget that takes a view's input, as the window system hands it over.
QWidget* input_widget(qt::ShellPage* page) {
    QWebEngineView* view = QWebEngineView::forPage(page);
    return view ? view->focusProxy() : nullptr;
}

// The engine takes a turn of the wheel where the pointer is: it is moved there first, as a mouse
// does.
void turn_wheel(QWidget* target, Qt::KeyboardModifiers modifiers, int notches) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton, modifiers);
    QApplication::sendEvent(target, &move);
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

void press_key(QWidget* target, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

// Neither the wheel with Ctrl held nor a zoom key zooms a page, the front end or a service page:
// the page keeps its size in logical pixels, so a rectangle it measures is one of the window.
TEST(QtShellEngine, NoPageZoomsByCtrlAndTheWheelOrByAKey) {
    PageServer server;
    auto& shell = *harness->shell;
    ASSERT_TRUE(shell.create_webview("main", {"zoomprobe", server.base() + "/zoom", 0, 0, 400, 300, {}}));
    qt::ShellPage* main_page = find_page("main");
    qt::ShellPage* child = find_page("zoomprobe");
    ASSERT_NE(main_page, nullptr);
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(front_end_ready(main_page));
    ASSERT_TRUE(pump_until([&] {
        return run_script(child, "document.readyState === 'complete' && document.title === 'path:/zoom'").toBool();
    }));
    // The wheel listener blocks each turn until the page has run it, so the engine acts on one
    // turn before it hands over the next: once the page has heard a turn without Ctrl, the turn
    // with Ctrl before it is done with, and so are the keys before a plain one. The engine knows
    // of the listener once the page has drawn a frame after it (until then it scrolls without
    // the page).
    const QString listen = QStringLiteral(
        "window.__input = []; addEventListener('wheel', (e) => __input.push((e.ctrlKey ? 'ctrl ' : '') + 'wheel'), "
        "{ passive: false }); addEventListener('keydown', (e) => __input.push('key ' + e.key)); "
        "window.__drawn = false; requestAnimationFrame(() => requestAnimationFrame(() => { __drawn = true; })); true");
    const QString size = QStringLiteral("[innerWidth, innerHeight, devicePixelRatio].join(' ')");
    // The service's page is long: the turns without Ctrl scroll it, three notches up and six down.
    ASSERT_TRUE(run_script(child, "document.body.style.height = '5000px'; true").toBool());
    struct Case {
        const char* what;
        qt::ShellPage* page;
        std::string size;  // innerWidth innerHeight devicePixelRatio
        bool scrolls;
    };
    const std::vector<Case> cases = {{"the front end", main_page, "1180 760 1", false},
                                     {"a child view", child, "400 300 1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(run_script(c.page, size).toString().toStdString(), c.size);
        ASSERT_TRUE(run_script(c.page, listen).toBool());
        ASSERT_TRUE(pump_until([&] { return run_script(c.page, "__drawn").toBool(); }));
        QWidget* target = nullptr;
        ASSERT_TRUE(pump_until([&] { return (target = input_widget(c.page)) != nullptr; }));
        const auto plain_turns = [&] { return run_script(c.page, "__input.filter((i) => i === 'wheel').length").toInt(); };
        int plain = 0;
        for (const int notches : {1, 1, 1, -1, -1, -1, -1, -1, -1}) {
            turn_wheel(target, Qt::ControlModifier, notches);
            turn_wheel(target, Qt::NoModifier, notches);
            ++plain;
            ASSERT_TRUE(pump_until([&] { return plain_turns() == plain; }))
                << run_script(c.page, "JSON.stringify(__input)").toString().toStdString();
        }
        for (const auto& [key, text] : std::vector<std::pair<int, QString>>{
                 {Qt::Key_Plus, "+"}, {Qt::Key_Equal, "="}, {Qt::Key_Minus, "-"}, {Qt::Key_0, "0"}})
            press_key(target, key, Qt::ControlModifier, text);
        press_key(target, Qt::Key_A, Qt::NoModifier, "a");
        ASSERT_TRUE(pump_until([&] { return run_script(c.page, "__input.includes('key a')").toBool(); }))
            << run_script(c.page, "JSON.stringify(__input)").toString().toStdString();

        EXPECT_EQ(c.page->zoomFactor(), 1.0);
        EXPECT_EQ(run_script(c.page, size).toString().toStdString(), c.size);
        if (c.scrolls) {
            EXPECT_TRUE(pump_until([&] { return run_script(c.page, "scrollY > 0").toBool(); }));
        }
    }
    EXPECT_TRUE(shell.close_webview("zoomprobe"));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    // A head-less engine without its sandbox, and a data folder of its own.
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    char dir[] = "/tmp/tarvelle-qt-test-XXXXXX";
    if (!mkdtemp(dir)) return 2;
    const std::string data_home = std::string(dir) + "/data";
    if (mkdir(data_home.c_str(), 0700) != 0) return 2;
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    // A screen with room for the main window's configured size (the head-less platform's own
    // is 800 x 600). It stands beside the data home, whose contents a test checks.
    const std::string screens = std::string(dir) + "/screens.json";
    {
        std::FILE* f = std::fopen(screens.c_str(), "w");
        if (!f) return 2;
        std::fputs(R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": 1600, "height": 1000,
                       "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})",
                   f);
        std::fclose(f);
    }
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).c_str(), 0);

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
    hooks.commands = [&h](shell::Shell&, const shell::CommandCall& call) {
        if (call.name() != "test_hold") return false;
        std::lock_guard lock(h.held_mutex);
        h.held.push_back(call);
        return true;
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
