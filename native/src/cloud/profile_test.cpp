#include "cloud/profile.h"

#include <gmock/gmock.h>

#include <optional>
#include <random>

#include "cloud/http.h"
#include "cloud/test_fixture.h"

namespace tarvelle::cloud::loopback {
namespace {


constexpr const char* kMe = "/api/me/";
constexpr const char* kZeros =
    R"({"projectCount":0,"ownedCount":0,"collabCount":0,"docCount":0,"cardCount":0,"displayLinkCount":0,"pendingInviteCount":0})";

TEST(CloudStats, ReadsLow32BitsOfNonNegativeIntegers) {
    const Json stats =
        Json::parse(R"({"project_count":4294967297,"owned_count":-1,"collab_count":3.5,
        "doc_count":"5","card_count":7,"display_link_count":4294967295,"pending_invite_count":null})");
    const CloudStats read = read_cloud_stats(stats);
    EXPECT_EQ(read, (CloudStats{1, 0, 0, 0, 7, 4294967295u, 0}));
    EXPECT_EQ(
        cloud_stats_json(read),
        R"({"projectCount":1,"ownedCount":0,"collabCount":0,"docCount":0,"cardCount":7,"displayLinkCount":4294967295,"pendingInviteCount":0})");
    EXPECT_EQ(read_cloud_stats(Json::array({1})), CloudStats{});
}

class ProfileTest : public ServiceTest {};

TEST_F(ProfileTest, AnswersOfTheProfileRequest) {
    struct Case {
        std::string name;
        Reply reply;
        Answer<std::string> expected;  // get_local_stats
        std::string display_name = "本地用户";
        std::string handle = "local";
    };
    const std::vector<Case> cases = {
        {"profile and stats",
         {.body =
              R"({"success":true,"data":{"display_name":"Amy L","username":"amy","email":"a@x","stats":{"project_count":3,"pending_invite_count":2}}})"},
         R"({"projectCount":3,"ownedCount":0,"collabCount":0,"docCount":0,"cardCount":0,"displayLinkCount":0,"pendingInviteCount":2})",
         "Amy L",
         "amy"},
        {"username stands in for a missing display name",
         {.body = R"({"data":{"username":"amy"}})"},
         kZeros,
         "amy",
         "amy"},
        {"display name null: only the handle",
         {.body = R"({"data":{"username":"amy","display_name":null}})"},
         kZeros,
         "本地用户",
         "amy"},
        {"number fields leave the user as is",
         {.body = R"({"data":{"username":5,"display_name":7}})"},
         kZeros},
        {"an array passes", {.body = "[1,2]"}, kZeros},
        {"an empty object passes", {.body = "{}"}, kZeros},
        {"success as text passes",
         {.body = R"({"success":"no","data":{"username":"amy"}})"},
         kZeros,
         "amy",
         "amy"},
        {"data not an object", {.body = R"({"success":true,"data":"amy"})"}, kZeros},
        {"success false with message",
         {.body = R"({"success":false,"message":"账号已停用"})"},
         fail("账号已停用")},
        {"success false with empty message",
         {.body = R"({"success":false,"message":""})"},
         fail("")},
        {"success false without message", {.body = R"({"success":false})"}, fail(kProfileFailed)},
        {"401",
         {.status = 401, .body = R"({"success":false,"message":"expired"})"},
         fail("读取云端资料失败: HTTP 401 Unauthorized")},
        {"unknown status",
         {.status = 599, .body = "{}"},
         fail("读取云端资料失败: HTTP 599 <unknown status code>")},
        {"HTML page",
         {.body = "<!doctype html><p>hi</p>", .content_type = "text/html"},
         client_failure("error decoding response body: ")},
        {"dropped connection",
         {.body = R"({"data":{"username":"amy"}})", .drop = true},
         client_failure("request to ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db::update_local_user(*store_.db,
                                          Json{{"display_name", "本地用户"}, {"handle", "local"}}));
        link();
        server_.answer(kMe, c.reply);
        const auto got = call("get_local_stats");
        expect_answer(got, c.expected);
        EXPECT_EQ(user().display_name, c.display_name);
        EXPECT_EQ(user().handle, c.handle);
        EXPECT_TRUE(user().cloud_linked);
        EXPECT_EQ(tokens().access_token, "A1");
    }
    const auto seen = server_.seen(kMe);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer A1");
}

TEST_F(ProfileTest, ATokenThatWouldAddHeadersIsNotSent) {
    link("A1\r\nX-Injected: yes");
    server_.answer(kMe, Reply{.body = R"({"data":{"username":"amy"}})"});
    EXPECT_EQ(call("get_local_stats"), Result<std::string>(fail(kTokenNotSendable)));
    EXPECT_TRUE(server_.seen().empty());
    EXPECT_EQ(tokens().access_token, "A1\r\nX-Injected: yes");
    EXPECT_EQ(user().handle, "local");
}

TEST_F(ProfileTest, NeedsACloudLinkButNotTheSyncSwitch) {
    server_.answer(kMe, Reply{.body = R"({"data":{"stats":{"card_count":9}}})"});
    EXPECT_EQ(call("get_local_stats"), Result<std::string>(fail(kSignInFirst)));
    EXPECT_TRUE(server_.seen().empty());
    link();
    ASSERT_TRUE(db::update_local_user(*store_.db, Json{{"syncEnabled", false}}));
    EXPECT_THAT(*call("get_local_stats"), ::testing::HasSubstr("\"cardCount\":9"));
}

TEST_F(ProfileTest, OverviewStatsCarryTheHandleAfterTheCopy) {
    link();
    server_.answer(kMe, Reply{.body = R"({"data":{"username":"amy","stats":{"doc_count":1}}})"});
    EXPECT_EQ(
        call("load_overview_stats"),
        R"({"username":"amy","stats":{"projectCount":0,"ownedCount":0,"collabCount":0,"docCount":1,"cardCount":0,"displayLinkCount":0,"pendingInviteCount":0}})");
    server_.answer(kMe, Reply{.body = R"({"data":{}})"});
    EXPECT_EQ(call("load_overview_stats"),
              std::string(R"({"username":"amy","stats":)") + kZeros + "}");
}

// The profile answer is held until the account state has moved on; what it brings belongs to the
// token record it was asked with, and only that record may receive it.
TEST_F(ProfileTest, ALateAnswerIsAppliedOnlyToTheRecordItWasAskedWith) {
    struct Case {
        std::string name;
        std::string command;
        std::function<void()> meanwhile;
        Answer<std::string> expected;
        bool linked_after;
        std::string handle_after;
    };
    const auto sign_out = [this] {
        ASSERT_TRUE(db::clear_sync_tokens(*store_.db));
        ASSERT_TRUE(db::update_local_user(*store_.db,
                                          Json{{"cloudLinked", false}, {"syncEnabled", false}}));
    };
    const auto sign_in_as_bob = [this, sign_out] {
        sign_out();
        link("B1", "2026-03-01T13:00:00+00:00", "RB", "dev-1");
        ASSERT_TRUE(db::update_local_user(*store_.db, Json{{"handle", "bob"}}));
    };
    const std::vector<Case> cases = {
        {"nothing happened meanwhile", "load_overview_stats", [] {},
         std::string(
             R"({"username":"amy","stats":{"projectCount":0,"ownedCount":0,"collabCount":0,"docCount":0,"cardCount":3,"displayLinkCount":0,"pendingInviteCount":0}})"),
         true, "amy"},
        {"signed out", "get_local_stats", sign_out, fail(kSignInFirst), false, "local"},
        {"signed out, overview", "load_overview_stats", sign_out, fail(kSignInFirst), false,
         "local"},
        {"signed out, sync now", "run_sync_now", sign_out, fail(kSignInFirst), false, "local"},
        {"signed out and in again as another account", "get_local_stats", sign_in_as_bob,
         fail(kAccountChanged), true, "bob"},
        {"the same tokens saved again by a new sign-in", "get_local_stats", [this] { link(); },
         fail(kAccountChanged), true, "local"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t events_before = shell_.events().size();
        ASSERT_TRUE(db::update_local_user(*store_.db, Json{{"handle", "local"}}));
        link();
        server_.answer(kMe,
                       Reply{.body = R"({"data":{"username":"amy","stats":{"card_count":3}}})"});
        server_.hold(kMe);
        const std::size_t before = server_.seen(kMe).size();
        auto answers = std::make_shared<app::testing::Answers>();
        start(c.command, Json::object(), answers);
        ASSERT_TRUE(server_.await_requests(kMe, before + 1));
        c.meanwhile();
        server_.release(kMe);
        expect_answer(answers->first(10s), c.expected);
        EXPECT_EQ(user().cloud_linked, c.linked_after);
        EXPECT_EQ(user().handle, c.handle_after);
        if (!c.expected.expected) EXPECT_EQ(shell_.events().size(), events_before);
    }
}

// Seeded runs of sign-ins, sign-outs and profile loads whose answers come early or late, checked
// against which account is current: an answer never marks the user linked after a sign-out, and
// never copies the profile of an account other than the current one.
TEST_F(ProfileTest, SeededInterleavingsApplyOnlyTheCurrentAccount) {
    // The profile is the account whose token asked for it.
    server_.on(kMe, [](const Seen& seen) {
        const std::string token = seen.headers.at("authorization").substr(7);
        return Reply{.body = R"({"data":{"username":")" + token + R"("}})"};
    });
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        int accounts = 0;
        std::optional<std::string> current;  // the signed-in account's token, if any
        std::vector<std::shared_ptr<app::testing::Answers>> pending;
        const auto sign_in = [&] {
            current = "acct" + std::to_string(++accounts);
            link(*current, "2026-03-01T13:00:00+00:00", "R" + *current, "dev-1");
            ASSERT_TRUE(db::update_local_user(*store_.db, Json{{"handle", "new-" + *current}}));
        };
        const auto sign_out = [&] {
            ASSERT_TRUE(db::clear_sync_tokens(*store_.db));
            ASSERT_TRUE(db::update_local_user(
                *store_.db, Json{{"cloudLinked", false}, {"syncEnabled", false}}));
            current.reset();
        };
        const auto answer_all = [&] {
            server_.release(kMe);
            for (auto& answers : pending) (void)answers->first(10s);
            pending.clear();
            server_.hold(kMe);
        };
        server_.hold(kMe);
        sign_in();
        for (int step = 0; step < 8; ++step) {
            switch (rng() % 4) {
                case 0: {
                    const std::size_t before = server_.seen(kMe).size();
                    auto answers = std::make_shared<app::testing::Answers>();
                    start("get_local_stats", Json::object(), answers);
                    if (current) {
                        ASSERT_TRUE(server_.await_requests(kMe, before + 1));
                        pending.push_back(answers);
                    } else {
                        EXPECT_EQ(answers->first(10s), Result<std::string>(fail(kSignInFirst)));
                    }
                    break;
                }
                case 1:
                    sign_out();
                    break;
                case 2:
                    sign_in();
                    break;
                default:
                    answer_all();
                    break;
            }
        }
        answer_all();
        server_.release(kMe);
        if (current) {
            EXPECT_TRUE(user().cloud_linked);
            EXPECT_THAT(user().handle, ::testing::AnyOf("new-" + *current, *current));
        } else {
            EXPECT_FALSE(user().cloud_linked);
        }
    }
}

TEST_F(ProfileTest, SyncNowAnnouncesOnlyASuccess) {
    link("A1", "2026-03-01T11:00:00+00:00");
    server_.answer("/api/sync/devices/refresh/",
                   Reply{.body = R"({"success":false,"message":"revoked"})"});
    EXPECT_EQ(call("run_sync_now"), Result<std::string>(fail("revoked")));
    EXPECT_TRUE(shell_.events().empty());
    EXPECT_TRUE(server_.seen(kMe).empty());

    link();
    server_.answer(kMe, Reply{.body = R"({"data":{}})"});
    EXPECT_EQ(call("run_sync_now"), R"("refreshed")");
    ASSERT_EQ(shell_.event_names(), std::vector<std::string>{"sync://status"});
    EXPECT_EQ(shell_.events()[0].payload.dump(), R"({"message":"refreshed","ok":true})");
}

}  // namespace
}  // namespace tarvelle::cloud::loopback
