#include "app/commands.h"

#include <gtest/gtest.h>

#include <future>

#include "idp/test_support.h"
#include "idp/token_file.h"

namespace tarvelle::idp {
namespace {

using Commands = testing::IdpFixture;

Result<std::string> run(shell::Shell& app, const char* name) {
    std::promise<Result<std::string>> answer;
    {
        shell::CommandCall call(name, Json::object(), {},
                                [&](Result<std::string> r) { answer.set_value(std::move(r)); });
        for (const auto& row : app::idp_commands())
            if (row.name == name) row.body(app, call);
    }
    auto f = answer.get_future();
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return fail("no answer");
    return f.get();
}

TEST_F(Commands, RowsAndTheirKinds) {
    std::map<std::string, app::CommandKind> kinds;
    for (const auto& row : app::idp_commands()) kinds[std::string(row.name)] = row.kind;
    EXPECT_EQ(kinds, (std::map<std::string, app::CommandKind>{
                         {"idp_client_configured", app::CommandKind::Sync},
                         {"clear_idp_profile", app::CommandKind::Sync},
                         {"sync_idp_profile", app::CommandKind::Async},
                         {"fetch_idp_profile", app::CommandKind::Async}}));
}

TEST_F(Commands, ClientConfiguredFollowsTheEnvironmentAtEachCall) {
    struct Case {
        std::optional<std::string> id;
        const char* answer;
    };
    for (const Case& c : std::vector<Case>{{"desktop", "true"},
                                           {" ", "true"},
                                           {"", "false"},
                                           {std::nullopt, "false"},
                                           {"\xC3", "false"}}) {
        env_.set("TARVELLE_OIDC_CLIENT_ID", c.id);
        EXPECT_EQ(run(app(), "idp_client_configured"), c.answer);
    }
}

TEST_F(Commands, ClearAnswersNullAndLeavesNoFile) {
    ASSERT_TRUE(save_idp_tokens(app(), {"a", "b", 0}));
    EXPECT_EQ(run(app(), "clear_idp_profile"), "null");
    EXPECT_FALSE(std::filesystem::exists(token_file()));
    EXPECT_EQ(run(app(), "clear_idp_profile"), "null");
    EXPECT_EQ(run(app(), "fetch_idp_profile"), fail("尚未授权统一身份资料，请先同步账号资料"));
}

TEST_F(Commands, SignInWithoutAClientIsRejected) {
    env_.set("TARVELLE_OIDC_CLIENT_ID", "");
    EXPECT_EQ(run(app(), "sync_idp_profile"), fail("未配置 TARVELLE_OIDC_CLIENT_ID"));
    EXPECT_FALSE(app().window("idp-oauth"));
}

}  // namespace
}  // namespace tarvelle::idp
