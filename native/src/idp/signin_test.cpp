#include "idp/signin.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "idp/pkce.h"
#include "idp/test_provider.h"
#include "idp/test_support.h"
#include "idp/text.h"

namespace tarvelle::idp {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::TestProvider;

constexpr std::uint64_t kNow = 1'800'000'000;
constexpr const char* kClaims = R"({"sub":"s1","email":"e@x","name":"名"})";

std::string send_request(std::uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[512];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

std::map<std::string, std::string> query_of(const std::string& url) {
    std::map<std::string, std::string> out;
    for (auto& [name, value] : form_decode_pairs(url.substr(url.find('?') + 1)))
        out.emplace(name, value);
    return out;
}

class SignIn : public testing::IdpFixture {
protected:
    // Starts a sign-in; answers once its listener is bound (or the sign-in has ended).
    void start() {
        SignInOptions options{{provider_.origin(), [] { return kNow; }}, {}};
        options.listener.port = 0;
        options.listener.poll_interval = 5ms;
        options.listener.wait_limit = 10s;
        options.listener.on_listening = [this](std::uint16_t port) { bound_.set_value(port); };
        sync_idp_profile(
            app(), [this](Result<IdpProfile> r) { done_.set_value(std::move(r)); },
            std::move(options));
    }
    std::uint16_t port() {
        auto f = bound_.get_future();
        return f.wait_for(5s) == std::future_status::ready ? f.get() : 0;
    }
    Result<IdpProfile> result() {
        auto f = done_.get_future();
        if (f.wait_for(10s) != std::future_status::ready) return fail("sign-in did not end");
        return f.get();
    }
    std::string window_url() { return app().window(kIdpWindowLabel).value().spec.url; }
    std::string callback(const std::string& query) {
        return send_request(port(),
                            "GET /callback?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }

    TestProvider provider_;
    std::promise<std::uint16_t> bound_;
    std::promise<Result<IdpProfile>> done_;
};

TEST_F(SignIn, OpensTheWindowCatchesTheRedirectAndAnswersTheProfile) {
    app().add_window(kIdpWindowLabel);  // left from an earlier sign-in
    provider_.queue("/oauth2/token",
                    {200, R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":3600})"});
    provider_.queue("/oauth2/userinfo", {200, kClaims});
    start();

    EXPECT_EQ(app().closed_views(), std::vector<std::string>{kIdpWindowLabel});
    const auto window = app().window(kIdpWindowLabel);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->spec.title, "同步账号资料");
    EXPECT_EQ(window->spec.width, 980);
    EXPECT_EQ(window->spec.height, 720);
    EXPECT_TRUE(window->spec.center);
    EXPECT_TRUE(window->spec.focused);
    EXPECT_TRUE(window->spec.off_the_record);
    const std::string url = window_url();
    EXPECT_TRUE(url.starts_with(provider_.origin() +
                                "/oauth2/authorize?response_type=code&client_id=desktop-client"
                                "&redirect_uri=http%3A%2F%2F127.0.0.1%3A19827%2Fcallback"
                                "&scope=openid+profile+email&state="))
        << url;
    auto query = query_of(url);
    EXPECT_EQ(query["state"].size(), 22u);
    EXPECT_EQ(query["code_challenge"].size(), 43u);
    EXPECT_EQ(query["code_challenge_method"], "S256");
    EXPECT_TRUE(url.ends_with("&code_challenge_method=S256"));

    EXPECT_EQ(callback("code=the+code&state=" + query["state"]), callback_answer(true));
    const auto profile = result();
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(
        idp_profile_json(*profile),
        R"({"sub":"s1","email":"e@x","preferredUsername":"","name":"名","picture":"","phoneNumber":""})");
    EXPECT_FALSE(app().window(kIdpWindowLabel));

    const auto seen = provider_.seen();
    ASSERT_EQ(seen.size(), 2u);
    auto form = query_of("?" + seen[0].body);
    EXPECT_EQ(form["code"], "the code");
    EXPECT_EQ(form["code_verifier"].size(), 43u);
    EXPECT_EQ(code_challenge_s256(form["code_verifier"]), query["code_challenge"]);
    EXPECT_EQ(seen[1].authorization, "Bearer at-1");

    EXPECT_EQ(file_text().find("at-1"), std::string::npos);
    EXPECT_EQ(load_idp_tokens(app()), (TokenStore{"at-1", "rt-1", kNow + 3540}));
}

TEST_F(SignIn, WithoutAClientNothingOpens) {
    app().add_window(kIdpWindowLabel);
    for (const std::optional<std::string>& id :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        env_.set("TARVELLE_OIDC_CLIENT_ID", id);
        std::promise<Result<IdpProfile>> done;
        sync_idp_profile(app(), [&](Result<IdpProfile> r) { done.set_value(std::move(r)); });
        EXPECT_EQ(done.get_future().get(), fail("未配置 TARVELLE_OIDC_CLIENT_ID"));
    }
    EXPECT_TRUE(app().closed_views().empty());
    EXPECT_TRUE(app().window(kIdpWindowLabel));
}

TEST_F(SignIn, AWindowThatCannotBeCreatedEndsIt) {
    app().fail_operations_on(kIdpWindowLabel, "window system gone");
    start();
    EXPECT_EQ(result(), fail("window system gone"));
}

TEST_F(SignIn, ARefusedCallbackLeavesTheWindowOpen) {
    start();
    const std::string state = query_of(window_url())["state"];
    EXPECT_EQ(callback("code=abc&state=" + state + "x"), callback_answer(false));
    EXPECT_EQ(result(), fail("state 校验失败"));
    EXPECT_TRUE(app().window(kIdpWindowLabel));
    EXPECT_TRUE(provider_.seen().empty());
}

TEST_F(SignIn, FailuresAfterTheCodeLeaveNoWindow) {
    provider_.queue("/oauth2/token", {400, R"({"error":"invalid_grant"})"});
    start();
    callback("code=abc&state=" + query_of(window_url())["state"]);
    EXPECT_EQ(result(), fail(R"(换票失败: {"error":"invalid_grant"})"));
    EXPECT_FALSE(app().window(kIdpWindowLabel));
    EXPECT_FALSE(std::filesystem::exists(token_file()));
}

TEST_F(SignIn, TokensStayWhenTheProfileCannotBeRead) {
    provider_.queue("/oauth2/token", {200, R"({"access_token":"at-1"})"});
    provider_.queue("/oauth2/userinfo", {500, R"({"error":"down"})"});
    start();
    callback("code=abc&state=" + query_of(window_url())["state"]);
    EXPECT_EQ(result(), fail(R"(userinfo 失败: {"error":"down"})"));
    EXPECT_EQ(load_idp_tokens(app()).access_token, "at-1");
}

// A sign-out (the tokens cleared) while the provider has not yet answered the code exchange.
TEST_F(SignIn, ASignOutDuringTheExchangeKeepsNoTokensAndSaysSo) {
    provider_.queue("/oauth2/token", {200, R"({"access_token":"at-1","refresh_token":"rt-1"})"});
    provider_.queue("/oauth2/userinfo", {200, kClaims});
    provider_.hold("/oauth2/token");
    start();
    callback("code=abc&state=" + query_of(window_url())["state"]);
    ASSERT_TRUE(provider_.await_requests("/oauth2/token", 1));
    clear_idp_profile(app());
    provider_.release("/oauth2/token");
    EXPECT_EQ(result(), fail(kSignedOutDuringSignIn));
    EXPECT_FALSE(std::filesystem::exists(token_file()));
    EXPECT_EQ(provider_.seen().size(), 1u);  // no profile is read for tokens that were dropped
}

TEST(AuthorizationUrl, EncodesEveryPairAndRefusesABadAddress) {
    EXPECT_EQ(authorization_url("http://id.example", "a b&c", "", "s", "c").value(),
              "http://id.example/oauth2/authorize?response_type=code&client_id=a+b%26c"
              "&redirect_uri=&scope=openid+profile+email&state=s&code_challenge=c"
              "&code_challenge_method=S256");
    EXPECT_FALSE(authorization_url("http://id.example:port", "c", "r", "s", "c"));
}

}  // namespace
}  // namespace tarvelle::idp
