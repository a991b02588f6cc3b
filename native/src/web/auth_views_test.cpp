#include "web/auth_views.h"

#include <gtest/gtest.h>

#include "shell/fake_shell.h"
#include "web/workspace.h"

namespace tarvelle::web {
namespace {

using shell::FakeShell;

struct HostCase {
    const char* url;
    bool auth;       // allowed in the auth web views
    bool workspace;  // allowed in the workspace web view
};

// The test build's service hosts: ostrel-a/-b.localhost, their www hosts, id.ostrel-a.localhost.
const HostCase kHostCases[] = {
    {"http://www.ostrel-b.localhost:18765/account/login/?next=%2Fapp%2F", true, true},
    {"https://ostrel-a.localhost/", true, true},
    {"https://ostrel-b.localhost:8443/app/x?y=1#z", true, true},
    {"http://www.ostrel-a.localhost/", true, true},
    {"http://id.ostrel-a.localhost:18765/oauth2/authorize", true, true},
    {"http://user:pw@www.ostrel-b.localhost/app/", true, true},
    {"http://WWW.OSTREL-B.LOCALHOST/app/", true, true},
    {"ws://www.ostrel-b.localhost/socket", true, true},
    {"http://www.ostrel-b.localhost./app/", false, false},  // trailing dot
    {"http://evil.www.ostrel-b.localhost/", false, false},  // another subdomain
    {"http://id.ostrel-b.localhost/", false, false},
    {"http://xostrel-a.localhost/", false, false},
    {"http://ostrel-a.localhost.evil.test/", false, false},
    {"http://127.0.0.1:8000/", false, true},
    {"http://localhost/anything", false, true},
    {"https://localhost:3000/app/", false, true},
    {"http://127.0.0.2/", false, false},
    {"http://[::1]/", false, false},
    {"https://accounts.example.com/signin", false, false},
    {"about:blank", false, false},
    {"data:text/html,hi", false, false},
    {"file:///etc/passwd", false, false},
    {"not a url", false, false},
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.url; }

class HostGuard : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostGuard, AuthViewsStayOnServiceHostsAndReportRefusals) {
    const HostCase& c = GetParam();
    FakeShell shell;
    EXPECT_EQ(is_allowed_host(parse_url_lenient(c.url)), c.auth);
    EXPECT_EQ(on_auth_navigation(shell, c.url), c.auth);
    if (c.auth) {
        EXPECT_TRUE(shell.events().empty());
    } else {
        ASSERT_EQ(shell.events().size(), 1u);
        EXPECT_EQ(shell.events()[0].name, "auth:error");
        EXPECT_EQ(shell.events()[0].payload, Json(std::string("已阻止导航到非白名单域名: ") + c.url));
    }
}

TEST_P(HostGuard, WorkspaceAlsoAdmitsTheLocalMachineAndReportsNothing) {
    const HostCase& c = GetParam();
    FakeShell shell;
    EXPECT_EQ(on_workspace_navigation(shell, c.url), c.workspace);
    EXPECT_TRUE(shell.events().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, HostGuard, ::testing::ValuesIn(kHostCases));

struct HomeCase {
    const char* url;
    bool go_home;
};

const HomeCase kHomeCases[] = {
    {"http://www.ostrel-b.localhost:18765/__desk__/overview", true},
    {"http://www.ostrel-b.localhost/__desk__/overview/", true},
    {"http://www.ostrel-b.localhost/__desk__/overview///?x=1", true},
    {"http://www.ostrel-b.localhost/team/__desk__/overview", true},
    {"https://outside.example.com/__desk__/overview", true},
    {"http://www.ostrel-b.localhost/__desk__/overviews", false},
    {"http://www.ostrel-b.localhost/x__desk__/overview", false},
    {"http://www.ostrel-b.localhost/__desk__/overview/more", false},
    {"http://www.ostrel-b.localhost/app/?next=/__desk__/overview", false},
};

void PrintTo(const HomeCase& c, std::ostream* os) { *os << c.url; }

class HomeLink : public ::testing::TestWithParam<HomeCase> {};

TEST_P(HomeLink, OverviewPathBecomesGoHomeAndIsCancelled) {
    const HomeCase& c = GetParam();
    FakeShell shell;
    const bool allowed = on_workspace_navigation(shell, c.url);
    if (c.go_home) {
        EXPECT_FALSE(allowed);
        EXPECT_EQ(shell.event_names(), std::vector<std::string>{"desk:go-home"});
        EXPECT_TRUE(shell.events()[0].payload.is_null());
    } else {
        EXPECT_TRUE(shell.events().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HomeLink, ::testing::ValuesIn(kHomeCases));

struct FrameCase {
    shell::PhysicalSize inner;
    double scale;
    double width, height;
};

TEST(AuthFrame, ScalesToLogicalPixelsWithAFloor) {
    const FrameCase cases[] = {
        {{1770, 1140}, 1.5, 1180, 760},
        {{400, 300}, 2.0, 320, 240},
        {{1000, 200}, 1.0, 1000, 240},
        {{100, 900}, 1.0, 320, 900},
    };
    for (const auto& c : cases) {
        FakeShell shell;
        shell.add_window("main", c.inner, c.scale);
        auto frame = main_window_geometry(shell);
        ASSERT_TRUE(frame) << frame.error();
        EXPECT_EQ(frame->x, 0);
        EXPECT_EQ(frame->y, 0);
        EXPECT_DOUBLE_EQ(frame->width, c.width);
        EXPECT_DOUBLE_EQ(frame->height, c.height);
    }
}

TEST(AuthFrame, ErrorsOfTheWindow) {
    FakeShell failing;
    failing.fail_operations_on("main", "window query failed");
    EXPECT_EQ(main_window_geometry(failing).error(), "window query failed");

    FakeShell shell;
    ASSERT_TRUE(shell.close_window("main"));
    EXPECT_EQ(main_window_geometry(shell).error(), "主窗口不存在");
}

TEST(PageScripts, InjectionHandsBothToTheViewInOrder) {
    FakeShell shell;
    ASSERT_TRUE(shell.create_webview("main", {.label = "auth-login", .url = "http://x/"}));
    inject_page_scripts(shell, "auth-login");
    const auto scripts = shell.view("auth-login")->scripts;
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0], home_link_script());
    EXPECT_EQ(scripts[1], user_device_script());

    // A view that refuses scripts is no error.
    shell.fail_operations_on("auth-login", "gone");
    inject_page_scripts(shell, "auth-login");
}

}  // namespace
}  // namespace tarvelle::web
