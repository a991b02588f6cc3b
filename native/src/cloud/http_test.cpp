/*
 * Checks the HTTP layer against a loopback TestServer that records every request it receives. The
 * tests cover status texts, what a request puts on the wire, token refusal and transport failures.
 * They also cover the whole-request time-out, abandoning a request through a stop token, reuse of
 * one client and the error texts from JSON decoding. Each test starts its own server, so what one
 * test records does not affect another.
 */
#include "cloud/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <stop_token>
#include <thread>

#include "cloud/test_server.h"

namespace tarvelle::cloud {
namespace {

using namespace std::chrono_literals;
using tarvelle::cloud::loopback::Reply;
using tarvelle::cloud::loopback::TestServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(StatusText, CodeAndReasonPhrase) {
    // 299 and 599 have no entry in the reason table, so they get the fallback phrase after their
    // three-digit code.
    const std::vector<std::pair<long, std::string>> cases = {
        {200, "200 OK"},
        {401, "401 Unauthorized"},
        {404, "404 Not Found"},
        {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"},
        {299, "299 <unknown status code>"},
        {599, "599 <unknown status code>"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text) << status;
}

TEST(HttpSend, SendsMethodHeadersAndBodyAndReadsAnyStatus) {
    TestServer server;
    // A 418 answer checks that an unusual status still comes back as a successful response.
    server.answer("/x/", Reply{418, "short and stout", "text/plain"});
    HttpRequest request{.method = "POST", .url = server.origin() + "/x/?a=1"};
    set_json_body(request, R"({"k":1})");
    ASSERT_TRUE(set_bearer(request, "tok"));
    auto response = http_send(request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 418);
    EXPECT_EQ(response->body, "short and stout");

    const auto seen = server.seen("/x/");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].query, "a=1");
    EXPECT_EQ(seen[0].body, R"({"k":1})");
    EXPECT_EQ(seen[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer tok");
    EXPECT_EQ(seen[0].headers.at("accept"), "*/*");
    // Absent because send adds an empty "Expect:" header to every request with a body.
    EXPECT_FALSE(seen[0].headers.contains("expect"));
}

TEST(Bearer, RefusesTokensWithControlCharacters) {
    // Space and non-ASCII bytes pass, because only bytes below 0x20 and 0x7F are refused; tab
    // (0x09) and an embedded NUL, kept by the explicit length 3, are refused.
    const std::pair<std::string, bool> cases[] = {
        {"eyJ.abc-_~+/=", true},
        {"令牌", true},
        {"a b", true},
        {"", true},  // an empty token is sent as the bare "Bearer "
        {"a\r\nX-Injected: 1", false},
        {"a\n", false},
        {"a\tb", false},
        {std::string("a\0b", 3), false},
        {"a\x1f", false},
        {"a\x7f", false},
    };
    for (const auto& [token, accepted] : cases) {
        HttpRequest request;
        const auto set = set_bearer(request, token);
        EXPECT_EQ(set.has_value(), accepted) << token;
        if (accepted) {
            ASSERT_EQ(request.headers.size(), 1u);
            EXPECT_EQ(request.headers[0].second, "Bearer " + token);
        } else {
            EXPECT_EQ(set.error(), kTokenNotSendable);
            // A refused token must leave the request without any Authorization header.
            EXPECT_TRUE(request.headers.empty());
        }
    }
}

TEST(HttpSend, TransportFailuresAnswerCurlsMessageWithDetail) {
    TestServer server;
    server.answer("/drop/", Reply{.body = std::string(200, 'x'), .drop = true});
    // Gives the port of a server that is already destroyed, so a connection to it is expected to
    // fail.
    const int closed_port = [] {
        TestServer gone;
        return gone.port();
    }();
    struct Case {
        std::string url;
        std::string expected;
    };
    // The last three cases fail in check_url, before any connection is made.
    const std::vector<Case> cases = {
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/", "Couldn't connect to server"},
        {server.origin() + "/drop/", "Transferred a partial file"},
        {"/api/desktop/version/", "invalid URL"},
        {"www.example.invalid/api/", "invalid URL"},
        {"file:///etc/passwd", "unsupported URL scheme file"},
    };
    for (const auto& c : cases) {
        // The 2s limit keeps a case that fails to fail from hanging the test.
        auto response = http_send({.url = c.url, .timeout = 2s});
        ASSERT_FALSE(response) << c.url;
        EXPECT_THAT(response.error(), StartsWith("request to " + c.url + " failed: ")) << c.url;
        EXPECT_THAT(response.error(), HasSubstr(c.expected)) << c.url;
    }
}

TEST(HttpSend, TimeOutCoversTheWholeRequest) {
    TestServer server;
    server.answer("/slow/", Reply{.body = "{}", .delay = 5s});
    const auto start = std::chrono::steady_clock::now();
    // The server holds its answer for 5s against a 300ms limit, so only a limit covering the wait
    // for the answer can end the request this soon.
    auto response = http_send({.url = server.origin() + "/slow/", .timeout = 300ms});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response);
    EXPECT_THAT(response.error(), HasSubstr("Timeout was reached"));
    // Finishing in under 2s shows the time-out cut the wait short rather than the 5s reply ending
    // it.
    EXPECT_LT(took, 2s);
}

TEST(HttpSend, StopAbandonsARequestWaitingForItsAnswer) {
    TestServer server;
    server.answer("/stalled/", Reply{.body = "{}", .delay = 60s});
    struct Case {
        const char* name;
        bool stop_first;
    };
    for (const Case c :
         {Case{"stop while the answer is awaited", false}, Case{"stop before sending", true}}) {
        SCOPED_TRACE(c.name);
        std::stop_source stop;
        if (c.stop_first) stop.request_stop();
        // The reply from the first case is still held when the second runs, so only a rise above
        // this count shows the new request.
        const std::size_t seen_before = server.seen("/stalled/").size();
        auto pending = std::async(std::launch::async, [&] {
            return http_send({.url = server.origin() + "/stalled/", .stop = stop.get_token()});
        });
        if (!c.stop_first) {
            // Polls up to 500 times at 10ms each, about 5s, until the server has the request, so
            // the stop comes while the answer is awaited.
            for (int i = 0; i < 500 && server.seen("/stalled/").size() == seen_before; ++i)
                std::this_thread::sleep_for(10ms);
            ASSERT_EQ(server.seen("/stalled/").size(), seen_before + 1);
            stop.request_stop();
        }
        // Well before the answer would come: the server holds it for a minute.
        ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << "the request kept waiting";
        auto response = pending.get();
        ASSERT_FALSE(response);
        // Both orders must end with curl's callback-abort message, which comes from check_stop
        // returning 1.
        EXPECT_THAT(response.error(), HasSubstr("aborted by an application callback"));
    }
}

TEST(HttpClient, OneClientServesASequence) {
    TestServer server;
    server.answer("/a/", Reply{.body = "1"});
    auto client = HttpClient::create();
    ASSERT_TRUE(client);
    // Both sends through one client must reach the server, which shows the handle still works
    // after the reset between requests.
    for (int i = 0; i < 2; ++i) {
        auto response = client->send({.url = server.origin() + "/a/"});
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->body, "1");
    }
    EXPECT_EQ(server.seen("/a/").size(), 2u);
}

TEST(DecodeJsonBody, JsonOrTheReadersMessage) {
    EXPECT_EQ(*decode_json_body(R"({"a":[1]})"), Json::parse(R"({"a":[1]})"));
    // An empty body, an HTML page, a cut-off object and trailing content after a value are all
    // parse errors.
    for (const std::string body :
         {"", "<!doctype html><h1>Bad Gateway</h1>", "{\"a\":", "true false"}) {
        auto value = decode_json_body(body);
        ASSERT_FALSE(value) << body;
        EXPECT_THAT(value.error(),
                    StartsWith("error decoding response body: [json.exception.parse_error"));
    }
}

// A refresh or code-exchange answer that is not JSON must not carry its tokens into the error
// text, which reaches page script and is shown on screen.
TEST(DecodeJsonBody, TheErrorTextQuotesNoByteOfTheBody) {
    const std::string token = "rt-S3cr3tQx";
    struct Case {
        std::string body;
        std::string secret;  // what the text must not quote
    } cases[] = {
        {R"({"access_token":"at-S3cr3tQx","refresh_token":"rt-S3cr3tQx"} trailing)", token},
        {"{\"refresh_token\":\"rt-S3cr3tQx\x01more\"}", token},  // a control byte inside a token
        {R"({"access_token":"at-S3cr3tQx","refresh_token":"rt-S3cr3)", token},  // cut in a string
        {R"({"refresh_token":"rt-S3cr3tQx\q"})", token},                        // a bad escape
        {R"({"refresh_token":"rt-S3cr3tQx",})", token},  // a comma before the brace
        // a number too large for a double
        {R"({"refresh_token":"rt-S3cr3tQx","expires_in":7420391e9999})", "7420391e9999"},
    };
    // Every case must carry a position. The too-large number gets its position from
    // fault_position, because that error gives none of its own.
    for (const auto& [body, secret] : cases) {
        auto value = decode_json_body(body);
        ASSERT_FALSE(value) << body;
        const std::string& text = value.error();
        EXPECT_THAT(text, StartsWith("error decoding response body: ")) << text;
        EXPECT_THAT(text, HasSubstr("column ")) << text;
        bool quotes = false;
        // Any three consecutive bytes of the secret in the text count as quoting it; an 11-byte
        // secret gives 9 windows, "rt-" through "tQx".
        for (std::size_t i = 0; i + 3 <= secret.size(); ++i)
            quotes = quotes || text.find(secret.substr(i, 3)) != std::string::npos;
        EXPECT_FALSE(quotes) << text;
    }
}

}  // namespace
}  // namespace tarvelle::cloud
