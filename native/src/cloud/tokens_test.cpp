#include "cloud/tokens.h"

#include <gmock/gmock.h>

#include <thread>

#include "cloud/profile.h"
#include "cloud/test_fixture.h"

namespace tarvelle::cloud::loopback {
namespace {

using ::testing::HasSubstr;

constexpr const char* kRefresh = "/api/sync/devices/refresh/";
const std::string kFreshTokens =
    R"({"success":true,"data":{"access_token":"A2","refresh_token":"R2","expires_in":7200}})";

std::string at(std::chrono::seconds from_now) {
    return format_rfc3339(*add_seconds_checked(fixed_now(), from_now.count()));
}

class TokenTest : public ServiceTest {};

TEST_F(TokenTest, StatesOfTheStoredRecord) {
    struct Case {
        std::string name;
        std::string access;
        std::string expires_at;
        std::string refresh;
        Result<std::string> expected;
        bool refreshes;
    };
    const std::vector<Case> cases = {
        {"usable at exactly now", "A1", "2026-03-01T12:00:00+00:00", "R1", "A1", false},
        {"expired one nanosecond ago", "A1", "2026-03-01T11:59:59.999999999+00:00", "R1", "A2",
         true},
        {"usable, written at +08:00", "A1", "2026-03-01T20:00:00+08:00", "R1", "A1", false},
        {"expired, written at +08:00", "A1", "2026-03-01T19:59:59+08:00", "R1", "A2", true},
        {"lower-case t, blank separator", "A1", "2026-03-01 12:00:01z", "R1", "A1", false},
        {"month 13", "A1", "2026-13-01T12:00:00+00:00", "R1", "A2", true},
        {"empty expiry", "A1", "", "R1", "A2", true},
        {"empty access token, future expiry", "", "2027-01-01T00:00:00+00:00", "R1", "A2", true},
        {"usable, expiry after 2262", "A1", "2300-01-01T00:00:00+00:00", "R1", "A1", false},
        {"usable, the last four-digit year", "A1", "9999-12-31T23:59:59.999999999+00:00", "R1",
         "A1", false},
        {"usable, a year past four digits", "A1", "+12026-03-01T12:00:00+00:00", "R1", "A1", false},
        {"not refreshable", "A1", "2026-03-01T11:00:00+00:00", "", fail(kRefreshTokenMissing),
         false},
    };
    server_.answer(kRefresh, Reply{.body = kFreshTokens});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = server_.seen(kRefresh).size();
        link(c.access, c.expires_at, c.refresh);
        EXPECT_EQ(ensure_access_token(*store_.db, config_), c.expected);
        EXPECT_EQ(server_.seen(kRefresh).size() - before, c.refreshes ? 1u : 0u);
        if (!c.refreshes) {
            EXPECT_EQ(tokens().access_token, c.access);
            EXPECT_EQ(tokens().access_expires_at, c.expires_at);
        }
    }
}

TEST_F(TokenTest, NoRecordSendsNothing) {
    EXPECT_EQ(ensure_access_token(*store_.db, config_), Result<std::string>(fail(kNoDeviceTokens)));
    EXPECT_TRUE(server_.seen().empty());
}

TEST_F(TokenTest, RefreshRequestCarriesOnlyTheRefreshToken) {
    server_.answer(kRefresh, Reply{.body = kFreshTokens});
    link("A1", "2026-03-01T11:00:00+00:00", "R1");
    ASSERT_EQ(ensure_access_token(*store_.db, config_), "A2");
    const auto seen = server_.seen(kRefresh);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, R"({"refresh_token":"R1"})");
    EXPECT_EQ(seen[0].headers.at("content-type"), "application/json");
    EXPECT_FALSE(seen[0].headers.contains("authorization"));
}

TEST_F(TokenTest, RefreshAnswers) {
    struct Case {
        std::string name;
        Reply reply;
        Answer<std::string> expected;
        std::optional<db::SyncTokens> stored;  // nothing: the record stays as it was
    };
    const db::SyncTokens fresh{"dev-1", "A2", "R2", at(7140s)};
    const std::vector<Case> cases = {
        {"fresh tokens", {.body = kFreshTokens}, "A2", fresh},
        {"401 with a successful envelope", {.status = 401, .body = kFreshTokens}, "A2", fresh},
        {"success without data",
         {.body = R"({"success":true})"},
         "",
         db::SyncTokens{"dev-1", "", "R1", at(3540s)}},
        {"data not an object",
         {.body = R"({"success":true,"data":[1]})"},
         "",
         db::SyncTokens{"dev-1", "", "R1", at(3540s)}},
        {"empty refresh token is taken",
         {.body = R"({"success":true,"data":{"access_token":"A2","refresh_token":""}})"},
         "A2",
         db::SyncTokens{"dev-1", "A2", "", at(3540s)}},
        {"expires_in 30",
         {.body = R"({"success":true,"data":{"access_token":"A2","expires_in":30}})"},
         "A2",
         db::SyncTokens{"dev-1", "A2", "R1", at(-30s)}},
        {"expires_in -100",
         {.body = R"({"success":true,"data":{"access_token":"A2","expires_in":-100}})"},
         "A2",
         db::SyncTokens{"dev-1", "A2", "R1", at(-160s)}},
        {"expires_in 1.5",
         {.body = R"({"success":true,"data":{"access_token":"A2","expires_in":1.5}})"},
         "A2",
         db::SyncTokens{"dev-1", "A2", "R1", at(3540s)}},
        {"expires_in as text",
         {.body = R"({"success":true,"data":{"access_token":"A2","expires_in":"3600"}})"},
         "A2",
         db::SyncTokens{"dev-1", "A2", "R1", at(3540s)}},
        {"expires_in above the signed range",
         {.body =
              R"({"success":true,"data":{"access_token":"A2","expires_in":9223372036854775808}})"},
         "A2",
         db::SyncTokens{"dev-1", "A2", "R1", at(3540s)}},
        {"expires_in of 300 years",
         {.body =
              R"({"success":true,"data":{"access_token":"A2","expires_in":9460800060}})"},
         "A2",
         db::SyncTokens{"dev-1", "A2", "R1", "2325-12-19T12:00:00+00:00"}},
        {"expires_in of 260,000 years back",
         {.body =
              R"({"success":true,"data":{"access_token":"A2","expires_in":-8204807519940}})"},
         "A2",
         db::SyncTokens{"dev-1", "A2", "R1", "-257974-03-01T12:00:00+00:00"}},
        {"expires_in of 270,000 years back",
         {.body =
              R"({"success":true,"data":{"access_token":"A2","expires_in":-8520377040000}})"},
         fail(kExpiryOutOfRange),
         std::nullopt},
        {"expiry beyond what can be written",
         {.body =
              R"({"success":true,"data":{"access_token":"A2","expires_in":9223372036854775807}})"},
         fail(kExpiryOutOfRange),
         std::nullopt},
        {"success as text",
         {.body = R"({"success":"true","data":{"access_token":"A2"}})"},
         fail(kRefreshFailed),
         std::nullopt},
        {"success false, empty message",
         {.body = R"({"success":false,"message":""})"},
         fail(""),
         std::nullopt},
        {"message a number",
         {.body = R"({"success":false,"message":5})"},
         fail(kRefreshFailed),
         std::nullopt},
        {"missing success", {.body = R"({"message":"x","data":{}})"}, fail("x"), std::nullopt},
        {"empty object", {.body = "{}"}, fail(kRefreshFailed), std::nullopt},
        {"JSON text", {.body = R"("ok")"}, fail(kRefreshFailed), std::nullopt},
        {"500 with an envelope",
         {.status = 500, .body = R"({"success":false,"message":"设备已注销"})"},
         fail("设备已注销"),
         std::nullopt},
        {"500 with an HTML page",
         {.status = 500,
          .body = "<html><body>Server Error</body></html>",
          .content_type = "text/html"},
         client_failure("error decoding response body: "),
         std::nullopt},
        {"dropped connection",
         {.body = kFreshTokens, .drop = true},
         client_failure("request to "),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link("A1", "2026-03-01T11:00:00+00:00", "R1");
        const db::SyncTokens before = tokens();
        server_.answer(kRefresh, c.reply);
        const auto got = ensure_access_token(*store_.db, config_);
        expect_answer(got, c.expected);
        const db::SyncTokens after = tokens();
        const db::SyncTokens want = c.stored.value_or(before);
        EXPECT_EQ(after.device_id, want.device_id);
        EXPECT_EQ(after.access_token, want.access_token);
        EXPECT_EQ(after.refresh_token, want.refresh_token);
        EXPECT_EQ(after.access_expires_at, want.access_expires_at);
    }
}

TEST_F(TokenTest, AStoreThatCannotTakeTheRefreshedTokensFailsTheCall) {
    link("A1", "2026-03-01T11:00:00+00:00", "R1");
    const db::SyncTokens before = tokens();
    server_.answer(kRefresh, Reply{.body = kFreshTokens});
    ASSERT_EQ(store_.exec("CREATE TRIGGER refuse BEFORE UPDATE ON sync_tokens "
                          "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"),
              SQLITE_OK);
    EXPECT_EQ(ensure_access_token(*store_.db, config_),
              Result<std::string>(fail("database or disk is full")));
    // Nothing half-written: the next call refreshes again with the refresh token it holds.
    const db::SyncTokens after = tokens();
    EXPECT_EQ(after.access_token, before.access_token);
    EXPECT_EQ(after.refresh_token, before.refresh_token);
    EXPECT_EQ(after.access_expires_at, before.access_expires_at);
}

TEST_F(TokenTest, TimeOutCoversTheWholeRefresh) {
    config_.account_timeout = 300ms;
    server_.answer(kRefresh, Reply{.body = kFreshTokens, .delay = 5s});
    link("A1", "2026-03-01T11:00:00+00:00");
    const auto start = std::chrono::steady_clock::now();
    const auto got = ensure_access_token(*store_.db, config_);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error(), HasSubstr("Timeout was reached"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(tokens().access_token, "A1");
}

TEST_F(TokenTest, ConcurrentCallsMakeOneRefresh) {
    link("A1", "2026-03-01T11:00:00+00:00");
    server_.answer("/api/me/", Reply{.body = R"({"data":{"stats":{"doc_count":2}}})"});
    server_.answer(kRefresh, Reply{.body = kFreshTokens, .delay = 200ms});
    auto first = std::make_shared<app::testing::Answers>();
    auto second = std::make_shared<app::testing::Answers>();
    start("get_local_stats", Json::object(), first);
    start("get_local_stats", Json::object(), second);
    for (auto* answers : {first.get(), second.get()}) {
        const auto got = answers->first(10s);
        ASSERT_TRUE(got) << got.error();
        EXPECT_THAT(*got, HasSubstr("\"docCount\":2"));
    }
    EXPECT_EQ(server_.seen(kRefresh).size(), 1u);
    const auto me = server_.seen("/api/me/");
    ASSERT_EQ(me.size(), 2u);
    for (const auto& s : me) EXPECT_EQ(s.headers.at("authorization"), "Bearer A2");
}

TEST_F(TokenTest, RecordWrittenDuringTheRefreshIsKept) {
    link("A1", "2026-03-01T11:00:00+00:00");
    server_.on(kRefresh, [this](const Seen&) {
        // A new login stores its tokens while the refresh is on the wire.
        EXPECT_TRUE(
            db::save_sync_tokens(*store_.db, "dev-2", "L1", "LR1", "2026-03-01T14:00:00+00:00"));
        return Reply{.body = kFreshTokens};
    });
    EXPECT_EQ(ensure_access_token(*store_.db, config_), "A2");
    EXPECT_EQ(tokens().device_id, "dev-2");
    EXPECT_EQ(tokens().access_token, "L1");
    EXPECT_EQ(tokens().refresh_token, "LR1");
}

TEST_F(TokenTest, ASignOutDuringTheRefreshStands) {
    link("A1", "2026-03-01T11:00:00+00:00");
    server_.answer("/api/me/", Reply{.body = R"({"data":{"username":"amy"}})"});
    server_.answer(kRefresh, Reply{.body = kFreshTokens});
    server_.hold(kRefresh);
    auto answers = std::make_shared<app::testing::Answers>();
    start("get_local_stats", Json::object(), answers);
    ASSERT_TRUE(server_.await_requests(kRefresh, 1));
    ASSERT_TRUE(db::clear_sync_tokens(*store_.db));
    ASSERT_TRUE(
        db::update_local_user(*store_.db, Json{{"cloudLinked", false}, {"syncEnabled", false}}));
    server_.release(kRefresh);
    EXPECT_EQ(answers->first(10s), Result<std::string>(fail(kSignInFirst)));
    EXPECT_FALSE(*db::load_sync_tokens(*store_.db));
    EXPECT_FALSE(user().cloud_linked);
    EXPECT_NE(user().handle, "amy");
}

TEST_F(TokenTest, RegisterDeviceAfterLogin) {
    EXPECT_EQ(call("register_device_after_login"),
              R"({"hint":"complete_token_exchange_via_webview","ok":false})");
    link("", "2027-01-01T00:00:00+00:00");
    ASSERT_TRUE(
        db::update_local_user(*store_.db, Json{{"cloudLinked", false}, {"syncEnabled", false}}));
    EXPECT_EQ(call("register_device_after_login"),
              R"({"hint":"complete_token_exchange_via_webview","ok":false})");
    EXPECT_FALSE(user().cloud_linked);
    ASSERT_TRUE(db::save_sync_tokens(*store_.db, "dev-1", "A1", "R1", ""));
    EXPECT_EQ(call("register_device_after_login"),
              R"({"device_id":"dev-1","hint":"tokens_already_present","ok":true})");
    EXPECT_TRUE(user().cloud_linked);
    EXPECT_TRUE(user().sync_enabled);
    EXPECT_TRUE(server_.seen().empty());
}

}  // namespace
}  // namespace tarvelle::cloud::loopback
