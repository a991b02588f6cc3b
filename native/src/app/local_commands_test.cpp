#include "app/local_commands.h"

#include <gtest/gtest.h>

#include "app/command_test_util.h"
#include "app/commands.h"
#include "crypto/protect.h"
#include "db/store_access.h"
#include "db/test_store.h"
#include "shell/fake_shell.h"

namespace tarvelle::app {
namespace {

using namespace std::chrono;
using db::testing::TempStore;
using testing::Answers;
using testing::make_call;

Result<std::string> invoke(shell::Shell& shell, const std::string& name, Json args = Json::object()) {
    auto answers = std::make_shared<Answers>();
    if (!dispatch_command(shell, make_call(name, std::move(args), answers))) return fail("<not found>");
    return answers->first();
}

class LocalCommands : public ::testing::Test {
protected:
    void SetUp() override { shell_.manage<db::Db>(store_.db); }
    Json user() { return Json::parse(*invoke(shell_, "get_local_user")); }
    TempStore store_;
    shell::FakeShell shell_{store_.dir};
};

TEST_F(LocalCommands, GetLocalUserAnswersTheRecordsJson) {
    auto answer = invoke(shell_, "get_local_user");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, db::local_user_json(*db::load_local_user(*store_.db)));
}

TEST_F(LocalCommands, StoreErrorsArePassedOnUnchanged) {
    store_.exec("DELETE FROM local_user");
    EXPECT_EQ(invoke(shell_, "get_local_user").error(), "Query returned no rows");
    EXPECT_EQ(invoke(shell_, "set_sync_enabled", {{"enabled", true}}).error(), "Query returned no rows");
}

TEST_F(LocalCommands, SetSyncEnabledSwitchesOnlyTheFlag) {
    const Json before = user();
    auto on = invoke(shell_, "set_sync_enabled", {{"enabled", true}});
    ASSERT_TRUE(on) << on.error();
    Json expected = before;
    expected["syncEnabled"] = true;
    EXPECT_EQ(Json::parse(*on), expected);
    EXPECT_EQ(user(), expected);
    EXPECT_FALSE(Json::parse(*invoke(shell_, "set_sync_enabled", {{"enabled", false}}))["syncEnabled"]);
}

TEST_F(LocalCommands, SaveDeviceTokensStoresProtectedAndLinks) {
    auto answer = invoke(shell_, "save_device_tokens",
                         {{"deviceId", "dev-1"}, {"accessToken", "acc-secret"}, {"refreshToken", "ref-secret"}, {"expiresIn", 3600}});
    ASSERT_TRUE(answer) << answer.error();
    const Json linked = Json::parse(*answer);
    EXPECT_TRUE(linked["cloudLinked"]);
    EXPECT_TRUE(linked["syncEnabled"]);
    EXPECT_EQ(store_.scalar("SELECT device_id FROM sync_tokens"), "dev-1");
    EXPECT_TRUE(crypto::is_protected(store_.scalar("SELECT access_token FROM sync_tokens")));
    EXPECT_TRUE(crypto::is_protected(store_.scalar("SELECT refresh_token FROM sync_tokens")));
    auto tokens = db::load_sync_tokens(*store_.db);
    EXPECT_EQ((*tokens)->access_token, "acc-secret");
    EXPECT_EQ((*tokens)->refresh_token, "ref-secret");
}

TEST_F(LocalCommands, UnlinkCloudClearsTokensAndFlags) {
    for (bool with_tokens : {true, false}) {
        if (with_tokens)
            ASSERT_TRUE(invoke(shell_, "save_device_tokens",
                               {{"deviceId", "d"}, {"accessToken", "a"}, {"refreshToken", "r"}, {"expiresIn", 60}}));
        auto answer = invoke(shell_, "unlink_cloud");
        ASSERT_TRUE(answer) << answer.error();
        const Json u = Json::parse(*answer);
        EXPECT_FALSE(u["cloudLinked"]);
        EXPECT_FALSE(u["syncEnabled"]);
        EXPECT_EQ(store_.scalar("SELECT count(*) FROM sync_tokens"), "0");
    }
}

TEST_F(LocalCommands, UnlinkCloudKeepsTheUserWhenTokensCannotBeCleared) {
    ASSERT_TRUE(invoke(shell_, "set_sync_enabled", {{"enabled", true}}));
    store_.exec("DROP TABLE sync_tokens");
    EXPECT_EQ(invoke(shell_, "unlink_cloud").error(), "no such table: sync_tokens");
    EXPECT_TRUE(user()["syncEnabled"]);
}

TEST(StoreNotReady, CommandsThatNeedTheStoreAnswerAnErrorAndDoNothing) {
    shell::FakeShell shell;
    const std::pair<const char*, Json> calls[] = {
        {"get_local_user", Json::object()},
        {"set_sync_enabled", {{"enabled", true}}},
        {"unlink_cloud", Json::object()},
        {"save_device_tokens", {{"deviceId", "d"}, {"accessToken", "a"}, {"refreshToken", "r"}, {"expiresIn", 60}}},
    };
    for (const auto& [name, args] : calls) EXPECT_EQ(invoke(shell, name, args).error(), db::kStoreNotReady) << name;
    EXPECT_EQ(db::require_db(shell).error(), "本地配置库尚未就绪");
    // The service address needs no store.
    EXPECT_EQ(*invoke(shell, "local_api_base"), "\"http://www.ostrel-b.localhost:18765/app/\"");
}

TEST(LocalApiBase, EndsInExactlyOneSlash) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://x.cn/app/", "https://x.cn/app/"},
        {"https://x.cn/app", "https://x.cn/app/"},
        {"https://x.cn/app///", "https://x.cn/app/"},
        {"", "/"},
        {"//", "/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(api_base_from(in), out) << in;
}

}  // namespace
}  // namespace tarvelle::app
