#include "web/logout.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "config/settings.h"
#include "web/auth_views.h"
#include "web/test_support.h"
#include "web/web_state.h"

namespace tarvelle::web {
namespace {

using namespace std::chrono_literals;
using shell::FakeShell;
using shell::PageLoadPhase;
using testing::Answer;
using testing::eventually;
using testing::run_command;
using testing::start_command;

const std::string kOrigin = "http://www.ostrel-b.localhost:18765";
const std::string kSignedIn = R"({"authenticated":true,"username":null})";
const std::string kSignedOut = R"({"authenticated":false,"username":null})";

std::size_t count(const FakeShell& shell, const std::string& event) {
    auto names = shell.event_names();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), event));
}

TEST(SignedOutPage, PathPrefixesOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"/", true},
        {"/account/login/", true},
        {"/account/login", true},
        {"/account/loginx", true},
        {"/account/logout/", true},
        {"/app/", false},
        {"/account/", false},
        {"//", false},
        {"/x/account/login/", false},
    };
    for (const auto& [path, signed_out] : cases) EXPECT_EQ(is_signed_out_path(path), signed_out) << path;
}

TEST(Logout, FirstSignedOutLoadFiresOnceAndClosesTheView) {
    FakeShell shell;
    ASSERT_EQ(run_command(shell, "show_notes_workspace", Json{{"rect", {0, 0, 400, 400}}}), "null");
    ASSERT_EQ(run_command(shell, "open_logout_window"), "null");
    EXPECT_FALSE(shell.has_webview("notes-workspace"));
    auto view = shell.view("auth-logout");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->url, kOrigin + "/account/logout/");
    EXPECT_EQ(view->width, 1180);
    EXPECT_EQ(view->height, 760);

    shell.fire_page_load("auth-logout", PageLoadPhase::Started, kOrigin + "/account/logout/");
    EXPECT_TRUE(shell.events().empty());
    shell.fire_page_load("auth-logout", PageLoadPhase::Finished, kOrigin + "/account/login/?next=%2Fapp%2F");
    EXPECT_EQ(shell.event_names(), std::vector<std::string>{"auth:logged-out"});
    EXPECT_TRUE(shell.events()[0].payload.is_null());
    EXPECT_FALSE(shell.has_webview("auth-logout"));
}

TEST(Logout, OnceFlagHoldsForFurtherLoadsOfTheSameView) {
    FakeShell shell;
    ASSERT_EQ(run_command(shell, "open_logout_window"), "null");
    // Keep the view alive so later loads still reach its handler.
    shell.fail_operations_on("auth-logout", "cannot close");
    for (const char* path : {"/account/logout/", "/", "/account/login/"})
        shell.fire_page_load("auth-logout", PageLoadPhase::Finished, kOrigin + path);
    EXPECT_EQ(count(shell, "auth:logged-out"), 1u);
}

TEST(Logout, WorkspaceLandingFiresNothingAndStaysOpen) {
    FakeShell shell;
    ASSERT_EQ(run_command(shell, "open_logout_window"), "null");
    shell.fire_page_load("auth-logout", PageLoadPhase::Finished, kOrigin + "/app/");
    EXPECT_TRUE(shell.events().empty());
    EXPECT_TRUE(shell.has_webview("auth-logout"));
}

// A logout page that does not load signs nothing out at the service: the session the web
// profile holds for the service's hosts is dropped instead.
TEST(Logout, AFailedLoadRemovesTheServiceHostsCookies) {
    struct Case {
        const char* what;
        PageLoadPhase phase;
        std::string path;
        bool removed;
        std::size_t logged_out;
    };
    const std::vector<Case> cases = {
        {"the service signed out", PageLoadPhase::Finished, "/account/login/", false, 1},
        {"the service kept the session", PageLoadPhase::Finished, "/app/", false, 0},
        {"the service cannot be reached", PageLoadPhase::Failed, "/account/logout/", true, 0},
        {"an error answer after a redirect", PageLoadPhase::Failed, "/account/login/", true, 0},
        {"only started", PageLoadPhase::Started, "/account/logout/", false, 0},
    };
    const std::vector<std::string> hosts(settings::SERVICE_HOSTS.begin(),
                                         settings::SERVICE_HOSTS.end());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeShell shell;
        ASSERT_EQ(run_command(shell, "open_logout_window"), "null");
        shell.fire_page_load("auth-logout", c.phase, kOrigin + c.path);
        EXPECT_EQ(shell.cookie_removals(), c.removed ? std::vector<std::vector<std::string>>{hosts}
                                                     : std::vector<std::vector<std::string>>{});
        EXPECT_EQ(count(shell, "auth:logged-out"), c.logged_out);
    }
}

TEST(Logout, SecondLogoutReplacesTheFirstWithItsOwnFlag) {
    FakeShell shell;
    ASSERT_EQ(run_command(shell, "open_logout_window"), "null");
    shell.fire_page_load("auth-logout", PageLoadPhase::Finished, kOrigin + "/app/");
    ASSERT_EQ(run_command(shell, "open_logout_window"), "null");
    auto closed = shell.closed_views();
    EXPECT_EQ(std::count(closed.begin(), closed.end(), "auth-logout"), 1);
    shell.fire_page_load("auth-logout", PageLoadPhase::Finished, kOrigin + "/");
    EXPECT_EQ(count(shell, "auth:logged-out"), 1u);
    ASSERT_EQ(run_command(shell, "open_logout_window"), "null");
    shell.fire_page_load("auth-logout", PageLoadPhase::Finished, kOrigin + "/");
    EXPECT_EQ(count(shell, "auth:logged-out"), 2u);
}

TEST(Logout, TwoAtOnceBothOpenWithoutClashingOverTheLabel) {
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        FakeShell shell;
        std::barrier start(2);
        Result<std::string> other_answer;
        std::thread other([&] {
            start.arrive_and_wait();
            other_answer = run_command(shell, "open_logout_window");
        });
        start.arrive_and_wait();
        const auto answer = run_command(shell, "open_logout_window");
        other.join();
        const auto text = [](const Result<std::string>& r) { return r ? *r : "error: " + r.error(); };
        EXPECT_EQ(text(answer), "null");
        EXPECT_EQ(text(other_answer), "null");
        EXPECT_TRUE(shell.has_webview("auth-logout"));
    }
}

TEST(Logout, Failures) {
    FakeShell no_main;
    ASSERT_TRUE(no_main.close_window("main"));
    EXPECT_EQ(run_command(no_main, "open_logout_window").error(), "主窗口不存在");
    FakeShell failing;
    failing.fail_operations_on("auth-logout", "cannot create");
    EXPECT_EQ(run_command(failing, "open_logout_window").error(), "cannot create");
}

class SessionProbe : public ::testing::Test {
protected:
    SessionProbe() { web_state(shell).timings.session_limit = 300ms; }
    void load(const std::string& path) {
        shell.fire_page_load("auth-session", PageLoadPhase::Finished, kOrigin + path);
    }
    FakeShell shell;
};

TEST_F(SessionProbe, VerdictFromTheFinishedPage) {
    struct Case {
        const char* path;
        const char* answer;
    };
    const Case cases[] = {
        {"/app/", kSignedIn.c_str()},
        {"/app", kSignedIn.c_str()},
        {"/app/notes/1", kSignedIn.c_str()},
        {"/account/login/?next=%2Fapp%2F", kSignedOut.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Answer answer;
        start_command(shell, answer, "check_session");
        auto view = shell.view("auth-session");
        ASSERT_TRUE(view);
        EXPECT_EQ(view->url, kOrigin + "/app/");
        EXPECT_EQ(view->width, 1);
        EXPECT_EQ(view->height, 1);
        EXPECT_FALSE(view->visible);
        shell.fire_page_load("auth-session", PageLoadPhase::Started, kOrigin + c.path);
        load(c.path);
        auto got = answer.wait(200ms);  // well before the time limit
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, std::string(c.answer));
        EXPECT_FALSE(shell.has_webview("auth-session"));
    }
}


TEST_F(SessionProbe, OnlyTheFirstVerdictIsSent) {
    Answer answer;
    start_command(shell, answer, "check_session");
    shell.fail_operations_on("auth-session", "cannot close");  // the redirect chain finishes twice
    load("/account/login/");
    load("/app/");
    EXPECT_EQ(answer.wait(), kSignedOut);
}

TEST_F(SessionProbe, NoVerdictAnswersFalseAtTheLimit) {
    Answer answer;
    const auto started = std::chrono::steady_clock::now();
    start_command(shell, answer, "check_session");
    load("/");                 // an error page: no verdict
    load("/account/logout/");  // neither
    EXPECT_FALSE(answer.wait(100ms));
    auto got = answer.wait(2s);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, kSignedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_FALSE(shell.has_webview("auth-session"));
}

TEST_F(SessionProbe, SecondProbeClosesTheFirstWhichAnswersFalseAndLeavesTheSecondAlone) {
    web_state(shell).timings.session_limit = 2s;
    Answer first;
    start_command(shell, first, "check_session");
    Answer second;
    start_command(shell, second, "check_session");
    // The first's view is gone, its channel closed: it answers at once, well before its limit.
    auto got = first.wait(500ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, kSignedOut);
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(shell.has_webview("auth-session"));
    load("/app/");
    EXPECT_EQ(second.wait(500ms), kSignedIn);
}

TEST_F(SessionProbe, Failures) {
    FakeShell no_main;
    EXPECT_TRUE(no_main.close_window("main"));
    EXPECT_EQ(run_command(no_main, "check_session").error(), "主窗口不存在");
    FakeShell failing;
    failing.fail_operations_on("auth-session", "cannot create");
    EXPECT_EQ(run_command(failing, "check_session").error(), "cannot create");
}

TEST_F(SessionProbe, ProbeViewGuardReportsRefusals) {
    Answer answer;
    start_command(shell, answer, "check_session");
    EXPECT_FALSE(shell.fire_navigation("auth-session", "http://localhost:18765/app/"));
    EXPECT_EQ(shell.event_names(), std::vector<std::string>{"auth:error"});
    EXPECT_EQ(answer.wait(), kSignedOut);
}

}  // namespace
}  // namespace tarvelle::web
