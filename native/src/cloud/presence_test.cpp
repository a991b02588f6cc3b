/*
 * Drives fetch_presence through the command layer, on a ServiceTest fixture with a loopback server
 * and a local store, and tests percent_encode directly. The tests check when nothing is sent, what
 * the two requests contain and how status answers become results. They also cover a heartbeat that
 * outlasts the time-out and a token record cleared during a refresh. Refused tokens and token
 * errors are returned without any request.
 */
#include "cloud/presence.h"

#include <gmock/gmock.h>

#include "cloud/http.h"
#include "cloud/test_fixture.h"

namespace tarvelle::cloud::loopback {
namespace {

constexpr const char* kBeat = "/api/presence/heartbeat/";
constexpr const char* kStatus = "/api/presence/me/";

TEST(PercentEncode, KeepsUnreservedBytesOnly) {
    // Each byte of a multibyte UTF-8 character is encoded on its own, and CR, LF and the colon are
    // encoded, so a device id cannot end the query line.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc-XYZ-019", "abc-XYZ-019"}, {"a.b_c~d", "a.b_c~d"},
        {"a b+c/d", "a%20b%2Bc%2Fd"},   {"?&=%#", "%3F%26%3D%25%23"},
        {"设备", "%E8%AE%BE%E5%A4%87"}, {"a\r\nX: 1", "a%0D%0AX%3A%201"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode(in), out) << in;
}

class PresenceTest : public ServiceTest {};

TEST_F(PresenceTest, SkippedUnlessLinkedAndSyncing) {
    EXPECT_EQ(call("fetch_presence", {{"editorOpen", true}}), R"({"skipped":true})");
    link();
    ASSERT_TRUE(db::update_local_user(*store_.db, Json{{"syncEnabled", false}}));
    EXPECT_EQ(call("fetch_presence", {{"editorOpen", true}}), R"({"skipped":true})");
    // Neither an unlinked user nor one with sync turned off makes any request.
    EXPECT_TRUE(server_.seen().empty());
}

TEST_F(PresenceTest, ArgumentIsCheckedFirst) {
    // A string where a boolean is expected is refused by the command layer before fetch_presence
    // runs.
    const auto got = call("fetch_presence", {{"editorOpen", "yes"}});
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error(),
                ::testing::StartsWith("invalid args `editorOpen` for command `fetch_presence`"));
}

TEST_F(PresenceTest, HeartbeatThenStatus) {
    // The fourth link argument appears as the device id in both requests, which shows how it is
    // quoted in JSON and encoded in the query.
    link("A1", "2026-03-01T13:00:00+00:00", "R1", "my dev+1/x");
    server_.answer(
        kStatus,
        Reply{.body = R"({"success":true,"data":{"others":[],"concurrent_warning":false}})"});
    EXPECT_EQ(call("fetch_presence", {{"editorOpen", false}}),
              R"({"concurrent_warning":false,"others":[]})");
    const auto seen = server_.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, kBeat);
    EXPECT_EQ(seen[0].method, "POST");
    // Keys come out in insertion order because the heartbeat is built as ordered JSON.
    EXPECT_EQ(seen[0].body,
              R"({"device_id":"my dev+1/x","device_kind":"desktop","editor_open":false})");
    EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer A1");
    EXPECT_EQ(seen[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(seen[1].path, kStatus);
    EXPECT_EQ(seen[1].query, "device_id=my%20dev%2B1%2Fx");
    EXPECT_EQ(seen[1].headers.at("authorization"), "Bearer A1");
}

TEST_F(PresenceTest, StatusAnswers) {
    struct Case {
        std::string name;
        Reply beat;
        Reply status;
        Answer<std::string> expected;
    };
    // The cases show that heartbeat failures never change the result and the status code is
    // ignored. Data of any JSON type is returned, a non-object gives {}, and a non-JSON or dropped
    // status answer gives the decode or transport error text.
    const std::vector<Case> cases = {
        {"heartbeat 500 still asks",
         {.status = 500, .body = "<html>oops</html>"},
         {.body = R"({"data":{"a":1}})"},
         R"({"a":1})"},
        {"heartbeat dropped",
         {.body = "{}", .drop = true},
         {.body = R"({"data":{"a":1}})"},
         R"({"a":1})"},
        {"401 envelope with data",
         {},
         {.status = 401, .body = R"({"success":false,"message":"no","data":{"b":2}})"},
         R"({"b":2})"},
        {"401 envelope without data",
         {},
         {.status = 401, .body = R"({"success":false,"message":"no"})"},
         "{}"},
        {"data a list", {}, {.body = R"({"data":[1,"x"]})"}, R"([1,"x"])"},
        {"data a number", {}, {.body = R"({"data":7})"}, "7"},
        {"data null", {}, {.body = R"({"data":null})"}, "null"},
        {"not an object", {}, {.body = "[1]"}, "{}"},
        {"HTML page",
         {},
         {.status = 502, .body = "<h1>Bad Gateway</h1>", .content_type = "text/html"},
         client_failure("error decoding response body: ")},
        {"dropped status",
         {},
         {.body = R"({"data":{"a":1}})", .drop = true},
         client_failure("request to ")},
    };
    link();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case replaces both replies before its call, so no case sees the previous case's
        // answers.
        server_.answer(kBeat, c.beat);
        server_.answer(kStatus, c.status);
        const auto got = call("fetch_presence", {{"editorOpen", true}});
        expect_answer(got, c.expected);
    }
}

TEST_F(PresenceTest, SlowHeartbeatStillLeadsToTheStatus) {
    // The status request shares the timeout, so it has to be long enough for a loopback answer
    // on a loaded, instrumented build; the heartbeat answers far beyond it.
    config_.account_timeout = 2s;
    link();
    // The 60s delay far exceeds the 2s limit, so the heartbeat times out and the status request
    // still runs.
    server_.answer(kBeat, Reply{.body = "{}", .delay = 60s});
    server_.answer(kStatus, Reply{.body = R"({"data":{"ok":1}})"});
    EXPECT_EQ(call("fetch_presence", {{"editorOpen", true}}), R"({"ok":1})");
}

TEST_F(PresenceTest, RecordUnlinkedDuringTheRefreshSendsTheDefaultDeviceId) {
    link("A1", "2026-03-01T11:00:00+00:00");
    // The refresh endpoint is called during the token step, and its handler clears the record
    // before the device id is read.
    server_.on("/api/sync/devices/refresh/", [this](const Seen&) {
        EXPECT_TRUE(db::clear_sync_tokens(*store_.db));
        return Reply{.body = R"({"success":true,"data":{"access_token":"A2"}})"};
    });
    server_.answer(kStatus, Reply{.body = R"({"data":{}})"});
    EXPECT_EQ(call("fetch_presence", {{"editorOpen", true}}), "{}");
    const auto beat = server_.seen(kBeat);
    ASSERT_EQ(beat.size(), 1u);
    EXPECT_EQ(beat[0].body,
              R"({"device_id":"desktop","device_kind":"desktop","editor_open":true})");
    // The heartbeat carries the refreshed token, not the one given to link.
    EXPECT_EQ(beat[0].headers.at("authorization"), "Bearer A2");
    EXPECT_EQ(server_.seen(kStatus).at(0).query, "device_id=desktop");
    EXPECT_FALSE(*db::load_sync_tokens(*store_.db));  // the unlinking stands
}

TEST_F(PresenceTest, ATokenThatWouldAddHeadersIsNotSent) {
    // A newline in the token is refused by set_bearer before the heartbeat, so no request reaches
    // the server.
    link("A1\nX-Injected: yes");
    server_.answer(kStatus, Reply{.body = R"({"data":{}})"});
    EXPECT_EQ(call("fetch_presence", {{"editorOpen", true}}),
              Result<std::string>(fail(kTokenNotSendable)));
    EXPECT_TRUE(server_.seen().empty());
}

TEST_F(PresenceTest, TokenErrorsAreTheAnswer) {
    // The error text from the token step is returned as the command's answer unchanged, and no
    // request is made.
    link("A1", "2026-03-01T11:00:00+00:00", "");
    EXPECT_EQ(call("fetch_presence", {{"editorOpen", true}}),
              Result<std::string>(fail("refresh_token 缺失，请重新登录同步")));
    EXPECT_TRUE(server_.seen().empty());
}

}  // namespace
}  // namespace tarvelle::cloud::loopback
