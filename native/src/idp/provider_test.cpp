#include "idp/provider.h"

#include <gtest/gtest.h>

#include <future>

#include "cloud/http.h"
#include "idp/test_provider.h"
#include "idp/test_support.h"

namespace tarvelle::idp {
namespace {

using testing::Reply;
using testing::TestProvider;

constexpr std::uint64_t kNow = 1'800'000'000;
constexpr const char* kUserinfo = "/oauth2/userinfo";
constexpr const char* kToken = "/oauth2/token";
constexpr const char* kClaims =
    R"({"sub":"s1","email":"e@x","preferred_username":"u","name":"名","picture":"p","phone_number":"1","extra":true})";
constexpr const char* kProfileJson =
    R"({"sub":"s1","email":"e@x","preferredUsername":"u","name":"名","picture":"p","phoneNumber":"1"})";

const Reply kRefused{401, R"({"error":"invalid_token"})"};

std::string summary(const testing::Seen& seen) {
    if (seen.path == kUserinfo) return "userinfo " + seen.authorization;
    return "token " + seen.body;
}

std::string refresh_form(const std::string& refresh_token) {
    return "token grant_type=refresh_token&refresh_token=" + refresh_token +
           "&client_id=desktop-client";
}

class Provider : public testing::IdpFixture {
protected:
    ProviderSite site() const {
        return {provider_.origin(), [] { return kNow; }};
    }
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (const auto& seen : provider_.seen()) out.push_back(summary(seen));
        return out;
    }
    TestProvider provider_;
};

TEST_F(Provider, FetchProfileRefreshesWhenNeededAndAtMostTwice) {
    struct Case {
        const char* name;
        std::optional<TokenStore> stored;  // none: no file
        std::vector<std::pair<std::string, Reply>> replies;
        Result<std::string> answer;
        std::vector<std::string> requests;
        std::optional<TokenStore> file_after;  // none: as stored
    };
    const std::vector<Case> cases = {
        {"expired at exactly now",
         TokenStore{"at-old", "rt-old", kNow},
         {{kToken,
           {200, R"({"access_token":"at-new","refresh_token":"rt-new","expires_in":3600})"}},
          {kUserinfo, {200, kClaims}}},
         kProfileJson,
         {refresh_form("rt-old"), "userinfo Bearer at-new"},
         TokenStore{"at-new", "rt-new", kNow + 3540}},
        {"expiry 0 is never refreshed",
         TokenStore{"at-old", "rt-old", 0},
         {{kUserinfo, {200, kClaims}}},
         kProfileJson,
         {"userinfo Bearer at-old"},
         std::nullopt},
        {"not yet expired",
         TokenStore{"at-old", "rt-old", kNow + 1},
         {{kUserinfo, {200, kClaims}}},
         kProfileJson,
         {"userinfo Bearer at-old"},
         std::nullopt},
        {"userinfo refused, then refresh, then retry",
         TokenStore{"at-old", "rt-old", 0},
         {{kUserinfo, kRefused},
          {kToken, {200, R"({"access_token":"at-new","refresh_token":"rt-new","expires_in":30})"}},
          {kUserinfo, {200, kClaims}}},
         kProfileJson,
         {"userinfo Bearer at-old", refresh_form("rt-old"), "userinfo Bearer at-new"},
         TokenStore{"at-new", "rt-new", kNow}},
        {"refresh answer without refresh_token keeps the old one",
         TokenStore{"at-old", "rt-old", kNow - 5},
         {{kToken, {200, R"({"access_token":"at-new","expires_in":-1})"}},
          {kUserinfo, {200, kClaims}}},
         kProfileJson,
         {refresh_form("rt-old"), "userinfo Bearer at-new"},
         TokenStore{"at-new", "rt-old", kNow + 3540}},
        {"refresh answer with an empty refresh_token empties it",
         TokenStore{"at-old", "rt-old", kNow},
         {{kToken, {200, R"({"access_token":"at-new","refresh_token":""})"}},
          {kUserinfo, {200, kClaims}}},
         kProfileJson,
         {refresh_form("rt-old"), "userinfo Bearer at-new"},
         TokenStore{"at-new", "", kNow + 3540}},
        {"two refreshes at most",
         TokenStore{"at-old", "rt-old", kNow},
         {{kToken, {200, R"({"access_token":"at-1","refresh_token":"rt-1"})"}},
          {kUserinfo, kRefused},
          {kToken, {200, R"({"access_token":"at-2","refresh_token":"rt-2"})"}},
          {kUserinfo, {200, kClaims}}},
         kProfileJson,
         {refresh_form("rt-old"), "userinfo Bearer at-1", refresh_form("rt-1"),
          "userinfo Bearer at-2"},
         TokenStore{"at-2", "rt-2", kNow + 3540}},
        {"refused userinfo and no refresh token",
         TokenStore{"at-old", "", 0},
         {{kUserinfo, kRefused}},
         fail("无 refresh_token"),
         {"userinfo Bearer at-old"},
         std::nullopt},
        {"expired and no refresh token",
         TokenStore{"at-old", "", kNow},
         {},
         fail("无 refresh_token"),
         {},
         std::nullopt},
        {"refresh refused",
         TokenStore{"at-old", "rt-old", kNow},
         {{kToken, {400, R"({"error_description":"gone", "error":"invalid_grant"})"}}},
         fail(R"(刷新令牌失败: {"error":"invalid_grant","error_description":"gone"})"),
         {refresh_form("rt-old")},
         std::nullopt},
        {"second userinfo refused",
         TokenStore{"at-old", "rt-old", 0},
         {{kUserinfo, kRefused},
          {kToken, {200, R"({"access_token":"at-new","refresh_token":"rt-new"})"}},
          {kUserinfo, {403, R"({"z": 1, "a": [1, 2]})"}}},
         fail(R"(userinfo 失败: {"a":[1,2],"z":1})"),
         {"userinfo Bearer at-old", refresh_form("rt-old"), "userinfo Bearer at-new"},
         TokenStore{"at-new", "rt-new", kNow + 3540}},
        {"refresh answer without access token",
         TokenStore{"at-old", "rt-old", 0},
         {{kUserinfo, kRefused},
          {kToken, {200, R"({"refresh_token":"rt-2"})"}},
          {kUserinfo, kRefused}},
         fail(R"(userinfo 失败: {"error":"invalid_token"})"),
         // the bare "Bearer " goes out; the trailing space is not part of a header's value
         {"userinfo Bearer at-old", refresh_form("rt-old"), "userinfo Bearer"},
         TokenStore{"", "rt-2", kNow + 3540}},
        {"userinfo answers that are not JSON",
         TokenStore{"at-old", "rt-old", 0},
         {{kUserinfo, {200, "<html>", "text/html"}},
          {kToken, {200, R"({"access_token":"at-new"})"}},
          {kUserinfo, {502, "<html>", "text/html"}}},
         fail(cloud::decode_json_body("<html>").error()),
         {"userinfo Bearer at-old", refresh_form("rt-old"), "userinfo Bearer at-new"},
         TokenStore{"at-new", "rt-old", kNow + 3540}},
        {"no token file",
         std::nullopt,
         {},
         fail("尚未授权统一身份资料，请先同步账号资料"),
         {},
         std::nullopt},
        {"empty access token",
         TokenStore{"", "rt-old", 0},
         {},
         fail("尚未授权统一身份资料，请先同步账号资料"),
         {},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestProvider provider;
        std::filesystem::remove(token_file());
        if (c.stored) ASSERT_TRUE(save_idp_tokens(app(), *c.stored));
        for (const auto& [path, reply] : c.replies) provider.queue(path, reply);

        const auto profile = fetch_idp_profile(app(), {provider.origin(), [] { return kNow; }});
        const Result<std::string> answer =
            profile ? Result<std::string>(idp_profile_json(*profile)) : fail(profile.error());
        EXPECT_EQ(answer, c.answer);
        std::vector<std::string> seen;
        for (const auto& s : provider.seen()) seen.push_back(summary(s));
        EXPECT_EQ(seen, c.requests);
        if (c.stored) EXPECT_EQ(load_idp_tokens(app()), c.file_after.value_or(*c.stored));
    }
}

TEST_F(Provider, UserinfoRefusesATokenThatWouldAddHeaders) {
    const auto got = fetch_userinfo("at\r\nX-Injected: yes", site());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), cloud::kTokenNotSendable);
    EXPECT_TRUE(provider_.seen().empty());
}

TEST_F(Provider, FetchProfileNeedsAConfiguredClient) {
    const std::string text =
        "未配置 TARVELLE_OIDC_CLIENT_ID。请在 IdP 注册桌面应用并写入环境变量。";
    ASSERT_TRUE(save_idp_tokens(app(), {"at", "rt", 0}));
    for (const std::optional<std::string>& id :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("bad\xFF")}) {
        env_.set("TARVELLE_OIDC_CLIENT_ID", id);
        EXPECT_EQ(fetch_idp_profile(app(), site()).error(), text);
    }
    EXPECT_TRUE(provider_.seen().empty());
}

TEST_F(Provider, AClearDuringARefreshIsNotUndone) {
    ASSERT_TRUE(save_idp_tokens(app(), {"at-old", "rt-old", kNow}));
    provider_.queue(kToken, {200, R"({"access_token":"at-new","refresh_token":"rt-new"})"});
    provider_.queue(kUserinfo, {200, kClaims});
    ProviderSite slow = site();
    // The clock is read once the token answer is in, while the refresh is under way.
    int calls = 0;
    slow.now = [&] {
        if (++calls == 2) clear_idp_profile(app());
        return kNow;
    };
    EXPECT_TRUE(fetch_idp_profile(app(), slow));
    EXPECT_FALSE(std::filesystem::exists(token_file()));
}

// The provider answers account A's refresh only after a sign-in as B has saved its tokens.
TEST_F(Provider, ALateRefreshDoesNotReplaceTokensSavedMeanwhile) {
    ASSERT_TRUE(save_idp_tokens(app(), {"at-a", "rt-a", kNow}));
    provider_.queue(kToken, {200, R"({"access_token":"at-a2","refresh_token":"rt-a2"})"});
    provider_.queue(kUserinfo, {200, kClaims});
    provider_.queue(kUserinfo, {200, kClaims});
    provider_.hold(kToken);
    auto fetch = std::async(std::launch::async, [&] { return fetch_idp_profile(app(), site()); });
    ASSERT_TRUE(provider_.await_requests(kToken, 1));
    ASSERT_TRUE(save_idp_tokens(app(), {"at-b", "rt-b", kNow + 3600}));  // the sign-in as B
    provider_.release(kToken);
    // The fetch was asked before B signed in; what it answers is A's.
    EXPECT_TRUE(fetch.get());
    EXPECT_EQ(load_idp_tokens(app()), (TokenStore{"at-b", "rt-b", kNow + 3600}));
    EXPECT_TRUE(fetch_idp_profile(app(), site()));
    EXPECT_EQ(provider_.seen().back().authorization, "Bearer at-b");
}

TEST_F(Provider, ExchangeSendsTheCodeGrantForm) {
    struct Case {
        const char* name;
        std::optional<std::string> secret;
        std::optional<std::string> redirect;
        std::string form;
    };
    const std::string base = "grant_type=authorization_code&code=c%2F1+x&redirect_uri=";
    const std::string rest = "&client_id=a+b%26c&code_verifier=v-1_";
    const std::vector<Case> cases = {
        {"defaults", std::nullopt, std::nullopt,
         base + "http%3A%2F%2F127.0.0.1%3A19827%2Fcallback" + rest},
        {"empty secret", "", std::nullopt,
         base + "http%3A%2F%2F127.0.0.1%3A19827%2Fcallback" + rest},
        {"secret", "s3 cr&t", std::nullopt,
         base + "http%3A%2F%2F127.0.0.1%3A19827%2Fcallback" + rest + "&client_secret=s3+cr%26t"},
        {"empty redirect", std::nullopt, "", base + rest},
        {"other redirect", std::nullopt, "http://127.0.0.1:4000/x",
         base + "http%3A%2F%2F127.0.0.1%3A4000%2Fx" + rest},
    };
    env_.set("TARVELLE_OIDC_CLIENT_ID", "a b&c");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestProvider provider;
        env_.set("TARVELLE_OIDC_CLIENT_SECRET", c.secret);
        env_.set("TARVELLE_OIDC_REDIRECT_URI", c.redirect);
        provider.queue(kToken, {200, R"({"access_token":"at"})"});
        EXPECT_TRUE(
            exchange_authorization_code("c/1 x", "v-1_", {provider.origin(), [] { return kNow; }}));
        ASSERT_EQ(provider.seen().size(), 1u);
        EXPECT_EQ(provider.seen()[0].method, "POST");
        EXPECT_EQ(provider.seen()[0].content_type, "application/x-www-form-urlencoded");
        EXPECT_EQ(provider.seen()[0].body, c.form);
    }
}

TEST_F(Provider, ExchangeReadsTheTokenAnswer) {
    struct Case {
        Reply reply;
        Result<TokenStore> tokens;
    };
    const std::vector<Case> cases = {
        {{200, R"({"access_token":"at","refresh_token":"rt","expires_in":3600})"},
         TokenStore{"at", "rt", kNow + 3540}},
        {{200, R"({"access_token":"at","refresh_token":"","expires_in":"3600"})"},
         TokenStore{"at", "", kNow + 3540}},
        {{200, R"({"access_token":"at","refresh_token":5,"expires_in":59})"},
         TokenStore{"at", "", kNow}},
        {{200, R"({"access_token":""})"}, fail("换票响应缺少 access_token")},
        {{200, R"({"access_token":7})"}, fail("换票响应缺少 access_token")},
        {{200, R"(["at"])"}, fail("换票响应缺少 access_token")},
        {{400, R"({"error":"invalid_grant"})"}, fail(R"(换票失败: {"error":"invalid_grant"})")},
        {{502, "<html>bad gateway</html>", "text/html"},
         fail(cloud::decode_json_body("<html>bad gateway</html>").error())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.body);
        provider_.queue(kToken, c.reply);
        EXPECT_EQ(exchange_authorization_code("code", "verifier", site()), c.tokens);
    }
    env_.set("TARVELLE_OIDC_CLIENT_ID", "");
    const auto before = provider_.seen().size();
    EXPECT_EQ(exchange_authorization_code("code", "verifier", site()),
              fail("未配置 TARVELLE_OIDC_CLIENT_ID"));
    EXPECT_EQ(provider_.seen().size(), before);
}

TEST(TokenLifetime, OnlyANonNegativeIntegerCounts) {
    struct Case {
        const char* json;  // nullptr: absent
        std::uint64_t seconds;
    };
    const std::vector<Case> cases = {
        {"3600", 3540},
        {"61", 1},
        {"60", 0},
        {"30", 0},
        {"0", 0},
        {"-0", 0},
        {"18446744073709551615", 18446744073709551555u},
        {nullptr, 3540},
        {"null", 3540},
        {"-5", 3540},
        {"3600.0", 3540},
        {"1.5", 3540},
        {"1e3", 3540},
        {"18446744073709551616", 3540},
        {"\"3600\"", 3540},
        {"[3600]", 3540},
    };
    for (const auto& c : cases)
        EXPECT_EQ(idp_token_lifetime(c.json ? Json::parse(c.json) : Json()), c.seconds)
            << (c.json ? c.json : "absent");
}

TEST(Profile, ClaimsAreNonEmptyTextsOnly) {
    EXPECT_EQ(
        idp_profile_json(profile_from_userinfo(Json::parse(
            R"({"sub":"s","email":"","name":{"x":1},"picture":5,"phone_number":null,"preferred_username":"u\"q"})"))),
        R"({"sub":"s","email":"","preferredUsername":"u\"q","name":"","picture":"","phoneNumber":""})");
    EXPECT_EQ(
        idp_profile_json(profile_from_userinfo(Json::parse(R"(["sub"])"))),
        R"({"sub":"","email":"","preferredUsername":"","name":"","picture":"","phoneNumber":""})");
}

}  // namespace
}  // namespace tarvelle::idp
