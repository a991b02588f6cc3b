#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "app/command_test_util.h"
#include "shell/fake_shell.h"

namespace tarvelle::app {
namespace {

using testing::Answers;
using testing::make_call;

TEST(Dispatch, NamesMatchExactly) {
    shell::FakeShell shell;
    const char* unknown[] = {"Get_local_user", "GET_LOCAL_USER", "get_local_user ", " get_local_user",
                             "get_local_use", "get_local_user\n", "", "get-local-user"};
    for (const char* name : unknown) {
        auto answers = std::make_shared<Answers>();
        {
            auto call = make_call(name, Json::object(), answers);
            EXPECT_FALSE(dispatch_command(shell, call)) << '"' << name << '"';
            EXPECT_EQ(answers->count(), 0u) << "the shell answers an unknown name, not the dispatcher";
        }
    }
    auto answers = std::make_shared<Answers>();
    EXPECT_TRUE(dispatch_command(shell, make_call("local_api_base", Json::object(), answers)));
    EXPECT_TRUE(answers->first());
}

// The application's commands and their kinds: a command that waits on the network must never run
// on the UI thread.
const std::pair<std::string_view, CommandKind> kCommands[] = {
    {"run_sync_now", CommandKind::Async},
    {"unlink_cloud", CommandKind::Sync},
    {"check_session", CommandKind::Async},
    {"local_api_base", CommandKind::Sync},
    {"fetch_presence", CommandKind::Async},
    {"get_local_user", CommandKind::Sync},
    {"get_local_stats", CommandKind::Async},
    {"sync_idp_profile", CommandKind::Async},
    {"set_sync_enabled", CommandKind::Sync},
    {"open_login_window", CommandKind::Async},
    {"fetch_idp_profile", CommandKind::Async},
    {"clear_idp_profile", CommandKind::Sync},
    {"open_logout_window", CommandKind::Async},
    {"save_device_tokens", CommandKind::Sync},
    {"load_overview_stats", CommandKind::Async},
    {"show_notes_workspace", CommandKind::Async},
    {"hide_notes_workspace", CommandKind::Async},
    {"check_desktop_update", CommandKind::Async},
    {"close_notes_workspace", CommandKind::Async},
    {"idp_client_configured", CommandKind::Sync},
    {"reload_notes_workspace", CommandKind::Async},
    {"invalidate_notes_workspace", CommandKind::Async},
    {"register_device_after_login", CommandKind::Async},
};

TEST(Dispatch, TheTwentyThreeCommandsHaveTheirKinds) {
    const auto& table = application_commands();
    ASSERT_TRUE(table) << table.error();
    std::vector<std::pair<std::string_view, CommandKind>> expected(std::begin(kCommands),
                                                                   std::end(kCommands));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(table->kinds(), expected);

    shell::FakeShell shell;  // no store, no windows: every body ends quickly
    for (const auto& [name, kind] : kCommands) {
        auto answers = std::make_shared<Answers>();
        EXPECT_TRUE(dispatch_command(shell, make_call(std::string(name), Json::object(), answers)))
            << name;
        if (kind == CommandKind::Sync)
            EXPECT_EQ(answers->count(), 1u) << name << " was not answered inside the call";
    }
    shell.runtime().shutdown();
}

TEST(Dispatch, TwoRowsOfOneNameAreRefused) {
    const auto body = [](shell::Shell&, const shell::CommandCall& c) { c.resolve(Json()); };
    auto table = CommandTable::make({{"a", CommandKind::Sync, body},
                                     {"b", CommandKind::Async, body},
                                     {"a", CommandKind::Async, body}});
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error(), "命令表中有两行同名的命令：a");
}

TEST(Dispatch, AsyncBodiesAnswerExactlyOnceWhateverHappens) {
    shell::FakeShell shell;
    const auto table = *CommandTable::make({
        {"ok", CommandKind::Async, [](shell::Shell&, const shell::CommandCall& c) { c.resolve(Json("done")); }},
        {"throws", CommandKind::Async, [](shell::Shell&, const shell::CommandCall& c) {
             (void)c;
             throw std::runtime_error("boom");
         }},
        {"throws_after_answer", CommandKind::Async, [](shell::Shell&, const shell::CommandCall& c) {
             c.resolve(Json(1));
             throw std::runtime_error("late");
         }},
        {"throws_other", CommandKind::Async, [](shell::Shell&, const shell::CommandCall&) { throw 42; }},
        {"silent", CommandKind::Async, [](shell::Shell&, const shell::CommandCall&) {}},
        {"sync_throws", CommandKind::Sync, [](shell::Shell&, const shell::CommandCall&) {
             throw std::runtime_error("sync boom");
         }},
    });
    struct Case {
        const char* name;
        bool ok;
        const char* text;  // answer JSON, or the start of the rejection
    };
    const Case cases[] = {
        {"ok", true, "\"done\""},
        {"throws", false, "命令 throws 执行失败：boom"},
        {"throws_after_answer", true, "1"},
        {"throws_other", false, "命令 throws_other 执行失败"},
        {"silent", false, "command `silent` ended without an answer"},
        {"sync_throws", false, "命令 sync_throws 执行失败：sync boom"},
    };
    for (const auto& c : cases) {
        auto answers = std::make_shared<Answers>();
        EXPECT_TRUE(table.dispatch(shell, make_call(c.name, Json::object(), answers)));
        auto answer = answers->first();
        ASSERT_EQ(answer.has_value(), c.ok) << c.name << ": " << (answer ? *answer : answer.error());
        EXPECT_EQ(c.ok ? *answer : answer.error(), c.text) << c.name;
    }
    shell.runtime().shutdown();
}

TEST(Dispatch, ArgumentErrorsNameTheFirstFailingKey) {
    shell::FakeShell shell;  // no store: the errors must come before the store is looked up
    const std::string big = "9223372036854775808";
    struct Case {
        const char* name;
        const char* args;
        const char* error;
    };
    const Case cases[] = {
        {"set_sync_enabled", "{}",
         "invalid args `enabled` for command `set_sync_enabled`: command set_sync_enabled missing required key enabled"},
        {"set_sync_enabled", R"({"enabled":"true"})",
         "invalid args `enabled` for command `set_sync_enabled`: invalid type: string \"true\", expected a boolean"},
        {"set_sync_enabled", R"({"enabled":null})",
         "invalid args `enabled` for command `set_sync_enabled`: invalid type: null, expected a boolean"},
        {"save_device_tokens", R"({"deviceId":"d","refreshToken":"r","expiresIn":1.5})",
         "invalid args `accessToken` for command `save_device_tokens`: command save_device_tokens missing required key accessToken"},
        {"save_device_tokens", R"({"deviceId":1,"accessToken":"a","refreshToken":"r","expiresIn":1})",
         "invalid args `deviceId` for command `save_device_tokens`: invalid type: integer `1`, expected a string"},
        {"save_device_tokens", R"({"deviceId":"d","accessToken":"a","refreshToken":null,"expiresIn":1})",
         "invalid args `refreshToken` for command `save_device_tokens`: invalid type: null, expected a string"},
        {"save_device_tokens", R"({"deviceId":"d","accessToken":"a","refreshToken":"r","expiresIn":3600.0})",
         "invalid args `expiresIn` for command `save_device_tokens`: invalid type: floating-point number `3600.0`, expected i64"},
        {"save_device_tokens", R"({"deviceId":"d","accessToken":"a","refreshToken":"r","expiresIn":9223372036854775808})",
         "invalid args `expiresIn` for command `save_device_tokens`: invalid value: integer `9223372036854775808`, expected i64"},
        {"save_device_tokens", R"({"deviceId":"d","accessToken":"a","refreshToken":"r","expiresIn":"60"})",
         "invalid args `expiresIn` for command `save_device_tokens`: invalid type: string \"60\", expected i64"},
        {"save_device_tokens", R"({"deviceId":"d","accessToken":"a","refreshToken":"r"})",
         "invalid args `expiresIn` for command `save_device_tokens`: command save_device_tokens missing required key expiresIn"},
        // Valid arguments reach the body, which needs the store.
        {"save_device_tokens", R"({"deviceId":"d","accessToken":"a","refreshToken":"r","expiresIn":-5})",
         "本地配置库尚未就绪"},
        {"save_device_tokens", R"({"deviceId":"d","accessToken":"a","refreshToken":"r","expiresIn":-9223372036854775808})",
         "本地配置库尚未就绪"},
        {"set_sync_enabled", R"({"enabled":true,"extra":1})", "本地配置库尚未就绪"},
    };
    for (const auto& c : cases) {
        auto answers = std::make_shared<Answers>();
        EXPECT_TRUE(dispatch_command(shell, make_call(c.name, Json::parse(c.args), answers)));
        auto answer = answers->first();
        ASSERT_FALSE(answer) << c.args;
        EXPECT_EQ(answer.error(), c.error) << c.args;
        EXPECT_EQ(answers->count(), 1u);
    }
}

}  // namespace
}  // namespace tarvelle::app
