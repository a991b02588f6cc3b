/*
 * Tests the notes-workspace commands against a FakeShell, which records each webview's window,
 * URL, rectangle, visibility, injected scripts and navigations. The first group feeds the rect
 * argument through rect_payload_from_json and placed_rect, checking which forms are accepted and
 * how they are clamped. The fixture tests then run commands in sequence and inspect the fake shell
 * after each one: creation, hiding, reloading, invalidating and closing the view, its interplay
 * with the login and logout windows, and errors from the shell.
 */
#include "web/workspace.h"

#include <gtest/gtest.h>

#include "web/auth_views.h"
#include "web/test_support.h"

namespace tarvelle::web {
namespace {

using shell::FakeShell;
using testing::run_command;

// Every created workspace view must load this URL, and every reload must navigate to it.
const std::string kWorkspaceUrl = "http://www.ostrel-b.localhost:18765/app/";

struct RectCase {
    const char* json;
    RectPayload placed;
};

// Placement raises x and y to at least 0 and width and height to at least 120, so {-5, 10.4, 50,
// 600} becomes {0, 10.4, 120, 600} and 119.99 becomes 120. Fields may come in any order, extra
// keys are ignored, and any JSON number kind is read as a double, including 18446744073709551615.
TEST(RectPayloadIntake, ObjectOrArrayOfAnyNumberKindThenPlaced) {
    const RectCase cases[] = {
        {R"({"x": -5, "y": 10.4, "width": 50, "height": 600})", {0, 10.4, 120, 600}},
        {R"([10, 20, 300, 200])", {10, 20, 300, 200}},
        {R"({"x": 10, "y": 20, "width": 300, "height": 200, "extra": "ignored"})", {10, 20, 300, 200}},
        {R"({"height": 1e3, "width": 18446744073709551615, "y": -1.5, "x": 0.25})",
         {0.25, 0, 18446744073709551615.0, 1000}},
        {R"([-1, -2, -3, -4])", {0, 0, 120, 120}},
        {R"([0, 0, 120, 119.99])", {0, 0, 120, 120}},
    };
    for (const auto& c : cases) {
        auto rect = rect_payload_from_json(Json::parse(c.json));
        ASSERT_TRUE(rect) << c.json << ": " << rect.error();
        const RectPayload placed = placed_rect(*rect);
        EXPECT_DOUBLE_EQ(placed.x, c.placed.x) << c.json;
        EXPECT_DOUBLE_EQ(placed.y, c.placed.y) << c.json;
        EXPECT_DOUBLE_EQ(placed.width, c.placed.width) << c.json;
        EXPECT_DOUBLE_EQ(placed.height, c.placed.height) << c.json;
    }
}

// Each bad form must fail with the argument name and command in the prefix, then a reason naming
// the length, the type, the missing field, or the field whose value is wrong. The login view must
// survive and no workspace may be created.
TEST(RectPayloadIntake, WrongFormsAreArgumentErrorsBeforeAnythingHappens) {
    const std::string prefix = "invalid args `rect` for command `show_notes_workspace`: ";
    const std::pair<Json, std::string> cases[] = {
        {Json::parse(R"([1, 2, 3])"), "invalid length 3, expected struct RectPayload with 4 elements"},
        {Json::parse(R"([1, 2, 3, 4, 5])"), "invalid length 5, expected struct RectPayload with 4 elements"},
        {Json("10,20,300,200"), R"(invalid type: string "10,20,300,200", expected struct RectPayload)"},
        {Json(), "invalid type: null, expected struct RectPayload"},
        {Json::parse(R"({"x": 1, "y": 2, "width": 3})"), "missing field `height`"},
        {Json::parse(R"({"x": "1", "y": 2, "width": 3, "height": 4})"),
         R"(invalid type: string "1", expected f64 for `x`)"},
        {Json::parse(R"([1, 2, null, 4])"), "invalid type: null, expected f64 for `width`"},
    };
    for (const auto& [rect, reason] : cases) {
        FakeShell shell;
        ASSERT_TRUE(shell.create_webview("main", {.label = "auth-login", .url = "http://x/"}));
        auto answer = run_command(shell, "show_notes_workspace", Json{{"rect", rect}});
        ASSERT_FALSE(answer) << rect.dump();
        EXPECT_EQ(answer.error(), prefix + reason);
        EXPECT_TRUE(shell.has_webview("auth-login"));
        EXPECT_FALSE(shell.has_webview("notes-workspace"));
    }
    // With no rect key at all, the reason differs from every bad-value case.
    FakeShell shell;
    EXPECT_EQ(run_command(shell, "show_notes_workspace").error(),
              "invalid args `rect` for command `show_notes_workspace`: "
              "command show_notes_workspace missing required key rect");
}

// Each test gets a fresh shell with its main window; show wraps the rectangle under the rect key.
class Workspace : public ::testing::Test {
protected:
    Result<std::string> show(Json rect) { return run_command(shell, "show_notes_workspace", Json{{"rect", rect}}); }
    Result<std::string> run(const std::string& name) { return run_command(shell, name); }
    FakeShell shell;
};

TEST_F(Workspace, FirstShowCreatesAtThePlacedRectangleWithoutScript) {
    // The clamped rectangle from the first intake case must reach the view unchanged.
    ASSERT_EQ(show(Json::parse(R"({"x": -5, "y": 10.4, "width": 50, "height": 600})")), "null");
    auto view = shell.view("notes-workspace");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->window, "main");
    EXPECT_EQ(view->url, kWorkspaceUrl);
    EXPECT_EQ(view->x, 0);
    EXPECT_DOUBLE_EQ(view->y, 10.4);
    EXPECT_EQ(view->width, 120);
    EXPECT_EQ(view->height, 600);
    EXPECT_TRUE(view->visible);
    // Creation itself injects nothing.
    EXPECT_TRUE(view->scripts.empty());

    // The home-link script comes with each finished load, whatever the page.
    shell.fire_page_load("notes-workspace", shell::PageLoadPhase::Started, kWorkspaceUrl);
    EXPECT_TRUE(shell.view("notes-workspace")->scripts.empty());
    shell.fire_page_load("notes-workspace", shell::PageLoadPhase::Finished, "http://localhost/other");
    EXPECT_EQ(shell.view("notes-workspace")->scripts, std::vector<std::string>{std::string(home_link_script())});
}

// Each row: the command, then the expected state ("absent", "shown", "hidden") and, for a
// present view, how many views were ever created and how many navigations it had.
struct Step {
    const char* command;
    const char* state;
    std::size_t created;
    std::size_t navigations = 0;
};

// Hide, close, invalidate and reload on an absent view still answer null and create nothing.
// Reload navigates a hidden view without showing it. The login window hides the workspace, while
// the logout window removes it even when hidden. Invalidate and close both destroy the view, so
// the next show creates a new one and the navigation count starts again at zero.
TEST_F(Workspace, StateTable) {
    const Step steps[] = {
        {"hide_notes_workspace", "absent", 0},
        {"close_notes_workspace", "absent", 0},
        {"invalidate_notes_workspace", "absent", 0},
        {"reload_notes_workspace", "absent", 0},
        {"show", "shown", 1},
        {"hide_notes_workspace", "hidden", 1},
        {"reload_notes_workspace", "hidden", 1, 1},
        {"show", "shown", 1, 1},
        {"reload_notes_workspace", "shown", 1, 2},
        {"open_login_window", "hidden", 1, 2},
        {"show", "shown", 1, 2},  // also closes the login view
        {"invalidate_notes_workspace", "absent", 1},
        {"show", "shown", 2},
        {"close_notes_workspace", "absent", 2},
        {"show", "shown", 3},
        {"hide_notes_workspace", "hidden", 3},
        {"open_logout_window", "absent", 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        const std::string name = step.command;
        // Every show uses the same rectangle, so the table checks only state and counts.
        auto answer = name == "show" ? show(Json::parse("[10, 20, 300, 200]")) : run(name);
        ASSERT_EQ(answer, "null");
        auto view = shell.view("notes-workspace");
        // A missing view is absent; otherwise visibility decides between shown and hidden.
        const std::string state = !view ? "absent" : view->visible ? "shown" : "hidden";
        EXPECT_EQ(state, step.state);
        // The shell logs each creation by label, so counting the label gives how many workspace
        // views were ever made.
        const auto created = shell.created_views();
        EXPECT_EQ(std::count(created.begin(), created.end(), "notes-workspace"),
                  static_cast<std::ptrdiff_t>(step.created));
        if (view) {
            EXPECT_EQ(view->navigations.size(), step.navigations);
            for (const auto& url : view->navigations) EXPECT_EQ(url, kWorkspaceUrl);
        }
        // Every successful show must leave no login view.
        if (name == "show") EXPECT_FALSE(shell.has_webview("auth-login"));
    }
}

// Showing an existing view repositions it with the same clamping, so height 80 becomes 120. It
// also injects the home-link script exactly once.
TEST_F(Workspace, LaterShowMovesSizesShowsAndScripts) {
    ASSERT_EQ(show(Json::parse("[10, 20, 300, 200]")), "null");
    ASSERT_EQ(run("hide_notes_workspace"), "null");
    ASSERT_EQ(show(Json::parse(R"({"x": 5, "y": 6, "width": 700, "height": 80})")), "null");
    auto view = shell.view("notes-workspace");
    EXPECT_EQ(view->x, 5);
    EXPECT_EQ(view->y, 6);
    EXPECT_EQ(view->width, 700);
    EXPECT_EQ(view->height, 120);
    EXPECT_TRUE(view->visible);
    EXPECT_EQ(view->scripts, std::vector<std::string>{std::string(home_link_script())});
}

// The login view is removed before the workspace is touched, so it is gone even when the show then
// fails. Shell errors come back word for word as the command's error.
TEST_F(Workspace, ShellFailuresAreAnsweredAfterTheLoginViewIsGone) {
    ASSERT_EQ(show(Json::parse("[10, 20, 300, 200]")), "null");
    ASSERT_TRUE(shell.create_webview("main", {.label = "auth-login", .url = "http://x/"}));
    shell.fail_operations_on("notes-workspace", "webview is busy");
    EXPECT_EQ(show(Json::parse("[0, 0, 300, 200]")).error(), "webview is busy");
    EXPECT_FALSE(shell.has_webview("auth-login"));
    EXPECT_EQ(run("hide_notes_workspace").error(), "webview is busy");
    EXPECT_EQ(run("close_notes_workspace").error(), "webview is busy");
    EXPECT_EQ(run("reload_notes_workspace").error(), "webview is busy");
}

// Without the main window, show must fail with an error instead of creating the view.
TEST_F(Workspace, MissingMainWindow) {
    ASSERT_TRUE(shell.close_window("main"));
    EXPECT_EQ(show(Json::parse("[10, 20, 300, 200]")).error(), "主窗口不存在");
}

}  // namespace
}  // namespace tarvelle::web
