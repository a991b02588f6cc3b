// Refused navigations on the real engine. Whatever refused navigation the user or the page makes
// in a view with a navigation guard, the view ends on the page it showed (or, where the engine
// cannot show it again without sending its form again, a GET of its address), and the history is
// as if the refused navigation had never happened. Each case runs steps against a model of the
// history in which refused navigations never happen, and compares after every step.
//
// TARVELLE_REFUSAL_RUNS sets how many seeded random sequences run (a long run: a few hundred),
// TARVELLE_REFUSAL_SEED the first seed.
#include <QApplication>
#include <QThread>
#include <QWebEngineHistory>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/context.h"
#include "shell/qt/page.h"
#include "shell/qt/platform.h"
#include "shell/qt/qt_shell.h"

using namespace tarvelle;
using namespace std::chrono_literals;

namespace {

qt::QtShell* the_shell = nullptr;

template <class Pred>
bool pump_until(Pred pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void pump_for(std::chrono::milliseconds span) {
    pump_until([] { return false; }, span);
}

// Generous: the engine's loads take twice as long under the sanitizers, and other builds share
// the machine.
constexpr auto kLimit = 15s;

// Pages that say which content they are: every page carries its marker in #m. A form's answer
// is the marker "posted:N"; its address fetched plainly answers "got:N" (a form page of the
// service shows the empty form again). "nostore" in the query: the answer forbids the cache to
// keep it, as sign-in answers do.
class Pages {
public:
    Pages() {
        server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
            std::lock_guard lock(mutex_);
            requests_.push_back(req.method + " " + req.path);
        });
        server_.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
            if (req.has_param("nostore")) res.set_header("Cache-Control", "no-store");
            res.set_content(page("posted:" + req.get_param_value("n")), "text/html");
        });
        server_.Get("/form", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(page("got:" + req.get_param_value("n")), "text/html");
        });
        server_.Get(R"(/p/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(page("p" + std::string(req.matches[1])), "text/html");
        });
        server_.set_keep_alive_max_count(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~Pages() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The requests since the last call, as "METHOD /path".
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(requests_, {});
    }

private:
    static std::string page(const std::string& marker) {
        return "<!doctype html><title>" + marker + "</title><p id=\"m\">" + marker + "</p>";
    }
    std::mutex mutex_;
    std::vector<std::string> requests_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// What the view's handlers and the engine reported.
struct Heard {
    std::mutex mutex;
    std::vector<std::string> asked;  // URLs the guard was asked about
    std::string allowed;             // the guard lets through only URLs beginning with this
    bool loading = false;

    shell::WebViewHandlers handlers() {
        shell::WebViewHandlers h;
        h.on_navigation = [this](const std::string& url) {
            std::lock_guard lock(mutex);
            asked.push_back(url);
            return url.starts_with(allowed);
        };
        h.on_page_load = [](shell::PageLoadPhase, const std::string&) {};
        h.on_title_changed = [](const std::string&) {};
        return h;
    }
    int refusals() {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count_if(asked.begin(), asked.end(),
                                              [&](const std::string& u) { return !u.starts_with(allowed); }));
    }
};

// ---- the model: the history as if no refused navigation had happened --------------------------

struct Entry {
    std::string url;
    std::string marker;
    bool post = false;      // the answer of a form
    bool nostore = false;   // ... that the cache does not keep
};

struct Model {
    std::vector<Entry> entries;
    int index = -1;
    const Entry& current() const { return entries[index]; }
    void push(Entry e) {
        entries.resize(index + 1);
        entries.push_back(std::move(e));
        ++index;
    }
    // Shown again after a refusal: a form answer the cache does not keep is shown as a GET of its
    // address from then on.
    void refused() {
        Entry& e = entries[index];
        if (e.post && e.nostore) {
            e.marker = "got:" + e.marker.substr(e.marker.find(':') + 1);
            e.post = e.nostore = false;
        }
    }
    // The engine shows a form answer it did not keep only by sending the form again: the steps
    // never go there by the history, nor reload a form answer.
    bool can_revisit(int at) const {
        return at >= 0 && at < static_cast<int>(entries.size()) && !(entries[at].post && entries[at].nostore);
    }
};

// ---- steps -------------------------------------------------------------------------------------

enum class Kind { Link, Refused, SecondClick, Form, Back, Forward, ReplaceSelf, Reload };

struct Step {
    Kind kind;
    int n = 0;             // a link's page, a form's number, or a second click's gap in ms
    bool nostore = false;  // a form whose answer the cache does not keep
};

std::string describe(const Step& s) {
    switch (s.kind) {
        case Kind::Link: return "link to /p/" + std::to_string(s.n);
        case Kind::Refused: return "refused link";
        case Kind::SecondClick: return "refused link, again " + std::to_string(s.n) + " ms after the page came back";
        case Kind::Form: return std::string("form ") + std::to_string(s.n) + (s.nostore ? " (no-store)" : " (cached)");
        case Kind::Back: return "back";
        case Kind::Forward: return "forward";
        case Kind::ReplaceSelf: return "page replaces itself with about:blank";
        case Kind::Reload: return "reload";
    }
    return "?";
}

std::string describe(const std::vector<Step>& steps) {
    std::string out;
    for (std::size_t i = 0; i < steps.size(); ++i) out += "\n  " + std::to_string(i + 1) + ". " + describe(steps[i]);
    return out;
}

QVariant run(QWebEnginePage* page, const QString& script, quint32 world = QWebEngineScript::MainWorld) {
    // The engine may answer after the wait gave up (at the latest when the page goes away).
    auto answer = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, world, [answer](const QVariant& v) { *answer = v; });
    pump_until([&] { return answer->has_value(); }, kLimit);
    return answer->value_or(QVariant());
}

// What the view shows, in the model's terms.
struct Observed {
    std::string url;
    std::string marker;
    std::vector<std::string> history;
    int index = -1;
    bool back = false;
    bool forward = false;
    bool operator==(const Observed&) const = default;
};

std::string describe(const Observed& o) {
    std::ostringstream out;
    out << o.url << " [" << o.marker << "] history";
    for (std::size_t i = 0; i < o.history.size(); ++i)
        out << (static_cast<int>(i) == o.index ? " *" : " ") << o.history[i];
    out << (o.back ? " back" : " no-back") << (o.forward ? " forward" : " no-forward");
    return out.str();
}

std::string encoded(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

Observed observe(qt::ShellPage* page) {
    Observed o;
    o.url = encoded(page->url());
    // The marker, and what a document of the view has: shown, with the shell's bridge and its
    // page scripts.
    o.marker = run(page, "(document.getElementById('m') ? document.getElementById('m').textContent : 'no page')"
                         " + (document.visibilityState === 'visible' ? '' : ' hidden')"
                         " + (typeof qt === 'object' && qt.webChannelTransport ? '' : ' no channel')")
                   .toString()
                   .toStdString();
    if (run(page, "typeof window.__tarvelleTakeTitle", QWebEngineScript::ApplicationWorld).toString() != "function")
        o.marker += " no title keeper";
    QWebEngineHistory* h = page->history();
    for (const auto& item : h->items()) o.history.push_back(encoded(item.url()));
    o.index = h->currentItemIndex();
    o.back = h->canGoBack();
    o.forward = h->canGoForward();
    return o;
}

Observed expected(const Model& m) {
    Observed o;
    o.url = m.current().url;
    o.marker = m.current().marker;
    for (const auto& e : m.entries) o.history.push_back(e.url);
    o.index = m.index;
    o.back = m.index > 0;
    o.forward = m.index + 1 < static_cast<int>(m.entries.size());
    return o;
}

// Runs steps in a new view and compares it with the model after each. Answers the empty text,
// or what went wrong first.
class Run {
public:
    Run(Pages& pages, std::string label) : pages_(pages), label_(std::move(label)) {
        heard_.allowed = pages.base();
    }
    ~Run() {
        if (page_) the_shell->close_webview(label_);
    }

    std::string start() {
        const std::string first = pages_.base() + "/p/0";
        if (!the_shell->create_webview("main", {label_, first, 0, 0, 200, 150, heard_.handlers()}))
            return "the view was not created";
        for (QWidget* w : QApplication::allWidgets())
            if (auto* view = qobject_cast<QWebEngineView*>(w))
                if (auto* p = qobject_cast<qt::ShellPage*>(view->page()); p && p->webview_label() == label_) page_ = p;
        if (!page_) return "no page";
        QObject::connect(page_, &QWebEnginePage::loadingChanged, &context_, [this](const QWebEngineLoadingInfo& info) {
            heard_.loading = info.status() == QWebEngineLoadingInfo::LoadStartedStatus;
        });
        model_.push({first, "p0"});
        return settle(0, "the first page");
    }

    std::string step(const Step& s) {
        pages_.take();
        const int refusals = heard_.refusals();
        int refused = 0;
        switch (s.kind) {
            case Kind::Link:
                click("/p/" + std::to_string(s.n));
                model_.push({pages_.base() + "/p/" + std::to_string(s.n), "p" + std::to_string(s.n)});
                break;
            case Kind::Refused:
                click("about:blank");
                refused = 1;
                break;
            case Kind::SecondClick: {
                click("about:blank");
                model_.refused();
                if (auto wrong = settle(refusals + 1, "the first click"); !wrong.empty()) return wrong;
                pump_for(std::chrono::milliseconds(s.n));
                click("about:blank");
                refused = 2;
                break;
            }
            case Kind::Form: {
                const std::string query = "?n=" + std::to_string(s.n) + (s.nostore ? "&nostore=1" : "");
                eval("const f = document.createElement('form'); f.method = 'post'; f.action = '/form" + query +
                     "'; const i = document.createElement('input'); i.name = 'typed'; i.value = 'x'; f.append(i); "
                     "document.body.append(f); f.submit();");
                model_.push({pages_.base() + "/form" + query, "posted:" + std::to_string(s.n), true, s.nostore});
                break;
            }
            case Kind::Back:
                page_->history()->back();
                --model_.index;
                break;
            case Kind::Forward:
                page_->history()->forward();
                ++model_.index;
                break;
            case Kind::ReplaceSelf:
                eval("location.replace('about:blank')");
                refused = 1;
                break;
            case Kind::Reload:
                page_->triggerAction(QWebEnginePage::Reload);
                break;
        }
        if (refused > 0 && s.kind != Kind::SecondClick) model_.refused();
        if (auto wrong = settle(refusals + refused, describe(s)); !wrong.empty()) return wrong;
        // No form sent again, and at most one load of the shown page for each refusal.
        const auto requests = pages_.take();
        const auto posts = std::count_if(requests.begin(), requests.end(),
                                         [](const std::string& r) { return r.starts_with("POST "); });
        if (posts != (s.kind == Kind::Form ? 1 : 0))
            return describe(s) + ": " + std::to_string(posts) + " form posts" + ::testing::PrintToString(requests);
        if (refused > 0 && static_cast<int>(requests.size()) > refused)
            return describe(s) + ": " + std::to_string(requests.size()) + " loads" + ::testing::PrintToString(requests);
        return {};
    }

    const Model& model() const { return model_; }

private:
    void click(const std::string& href) {
        eval("const a = document.createElement('a'); a.href = '" + href + "'; document.body.append(a); a.click();");
    }
    void eval(const std::string& body) { the_shell->eval_webview(label_, "(() => { " + body + " })()"); }

    // Waits until the guard has refused `refusals` navigations in all, and the view shows the
    // model's page and history and goes on showing it a moment longer (an undo that comes late
    // is caught too).
    std::string settle(int refusals, const std::string& what) {
        if (!pump_until([&] { return heard_.refusals() >= refusals; }, kLimit)) return what + ": the guard was never asked";
        const Observed want = expected(model_);
        Observed seen;
        const auto matches = [&] {
            if (heard_.loading) return false;
            seen = observe(page_);
            return seen == want && !heard_.loading;
        };
        if (!pump_until(matches, kLimit))
            return what + ":\n    shows " + describe(seen) + "\n    model " + describe(want);
        pump_for(600ms);
        seen = observe(page_);
        if (!(seen == want) || heard_.refusals() != refusals)
            return what + " (a moment later, " + std::to_string(heard_.refusals() - refusals) +
                   " more refusals):\n    shows " + describe(seen) + "\n    model " + describe(want);
        return {};
    }

    Pages& pages_;
    std::string label_;
    Heard heard_;
    Model model_;
    qt::ShellPage* page_ = nullptr;
    QObject context_;
};

// Runs `steps` in a new view: the empty text, or the first difference from the model.
std::string run_steps(Pages& pages, const std::string& label, const std::vector<Step>& steps) {
    Run run(pages, label);
    if (auto wrong = run.start(); !wrong.empty()) return wrong;
    for (const auto& s : steps)
        if (auto wrong = run.step(s); !wrong.empty()) return wrong;
    return {};
}

TEST(QtShellRefusal, EveryRefusalEndsOnTheShownPageWithTheHistoryUntouched) {
    Pages pages;
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"a refused link", {{Kind::Link, 1}, {Kind::Refused}, {Kind::Back}}},
        {"a cached form answer, then a refused link", {{Kind::Form, 1}, {Kind::Refused}, {Kind::Back}}},
        {"a form answer the cache does not keep, then a refused link", {{Kind::Form, 1, true}, {Kind::Refused}, {Kind::Back}}},
        {"a second click 100 ms after the page came back", {{Kind::Link, 1}, {Kind::SecondClick, 100}}},
        {"a second click 300 ms after the page came back", {{Kind::Link, 1}, {Kind::SecondClick, 300}}},
        {"a second click 800 ms after the page came back", {{Kind::Link, 1}, {Kind::SecondClick, 800}}},
        {"forward after a refusal", {{Kind::Link, 1}, {Kind::Link, 2}, {Kind::Back}, {Kind::Refused}, {Kind::Forward}}},
        {"a refusal on the first page keeps the page ahead", {{Kind::Link, 1}, {Kind::Back}, {Kind::Refused}, {Kind::Forward}}},
        {"a page that replaces itself", {{Kind::Link, 1}, {Kind::ReplaceSelf}, {Kind::Back}, {Kind::Forward}}},
        {"a cached form answer that replaces itself", {{Kind::Form, 1}, {Kind::ReplaceSelf}, {Kind::Back}}},
        {"a form answer the cache does not keep that replaces itself", {{Kind::Form, 1, true}, {Kind::ReplaceSelf}, {Kind::Back}}},
    };
    for (const auto& c : cases) {
        const std::string wrong = run_steps(pages, "table-" + std::to_string(&c - cases.data()), c.steps);
        EXPECT_EQ(wrong, "") << c.what << describe(c.steps);
    }
}

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// One random sequence: every step is one the model can follow from where it is.
std::vector<Step> random_steps(unsigned seed, int count) {
    std::mt19937 random(seed);
    const auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
    Model m;
    m.push({"/p/0", "p0"});
    std::vector<Step> steps;
    int pages = 0;
    int forms = 0;
    while (static_cast<int>(steps.size()) < count) {
        Step s{static_cast<Kind>(pick(8))};
        switch (s.kind) {
            case Kind::Link:
                s.n = ++pages;
                m.push({"/p/" + std::to_string(s.n), "p"});
                break;
            case Kind::Refused:
            case Kind::ReplaceSelf:
                m.refused();
                break;
            case Kind::SecondClick:
                s.n = pick(1001);
                m.refused();
                break;
            case Kind::Form:
                s.n = ++forms;
                s.nostore = pick(2) == 1;
                m.push({"/form", "posted:" + std::to_string(s.n), true, s.nostore});
                break;
            case Kind::Back:
                if (!m.can_revisit(m.index - 1)) continue;
                --m.index;
                break;
            case Kind::Forward:
                if (!m.can_revisit(m.index + 1)) continue;
                ++m.index;
                break;
            case Kind::Reload:
                if (m.current().post) continue;
                break;
        }
        steps.push_back(s);
    }
    return steps;
}

TEST(QtShellRefusal, RandomSequencesEndAsIfNoRefusedNavigationHappened) {
    Pages pages;
    const int runs = env_int("TARVELLE_REFUSAL_RUNS", 3);
    const unsigned first = static_cast<unsigned>(env_int("TARVELLE_REFUSAL_SEED", 1));
    const int length = 12;
    int unlike = 0;
    for (int i = 0; i < runs; ++i) {
        const unsigned seed = first + static_cast<unsigned>(i);
        const auto steps = random_steps(seed, length);
        const std::string wrong = run_steps(pages, "random-" + std::to_string(seed), steps);
        if (!wrong.empty()) {
            ++unlike;
            ADD_FAILURE() << "seed " << seed << ": " << wrong << "\n steps:" << describe(steps);
        }
    }
    std::printf("refusal sequences: %d of %d unlike the model (seeds %u to %u)\n", unlike, runs, first,
                first + static_cast<unsigned>(runs) - 1);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    // A head-less engine without its sandbox, and a data folder of its own.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    char dir[] = "/tmp/tarvelle-qt-refusal-XXXXXX";
    if (!mkdtemp(dir)) return 2;
    setenv("XDG_DATA_HOME", dir, 1);

    auto platform = qt::make_platform(argc, argv);  // registers the local scheme first
    QApplication app(argc, argv);
    auto context = shell::generate_context(shell::embedded_assets());
    if (!context) return 2;
    bool ready = false;
    shell::ShellHooks hooks;
    hooks.setup = [&ready](shell::Shell&) -> Status {
        ready = true;
        return {};
    };
    auto shell = std::make_unique<qt::QtShell>(std::move(*context), std::move(hooks));
    if (auto st = shell->build(); !st) return 2;
    if (!pump_until([&] { return ready; }, kLimit)) return 2;
    the_shell = shell.get();

    const int result = RUN_ALL_TESTS();
    the_shell = nullptr;
    shell.reset();
    std::error_code ec;  // the engine may still be writing there
    std::filesystem::remove_all(dir, ec);
    return result;
}
