#include "idp/text.h"

#include <gtest/gtest.h>

#include "idp/pkce.h"

namespace tarvelle::idp {
namespace {

TEST(FormEncoding, KeepsOnlyTheUnreservedSet) {
    EXPECT_EQ(form_encode("openid profile email"), "openid+profile+email");
    EXPECT_EQ(form_encode("http://127.0.0.1:19827/callback"),
              "http%3A%2F%2F127.0.0.1%3A19827%2Fcallback");
    EXPECT_EQ(form_encode("a b&c*-._~+é"), "a+b%26c*-._%7E%2B%C3%A9");
    EXPECT_EQ(form_encode_pairs({{"client id", "x&y"}, {"e", ""}}), "client+id=x%26y&e=");
}

TEST(FormDecoding, PairsAsTheListenerReadsThem) {
    struct Case {
        const char* query;
        FormPairs pairs;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"&&a=1&&", {{"a", "1"}}},
        {"a", {{"a", ""}}},
        {"a==b", {{"a", "=b"}}},
        {"c%6Fde=x+y%2f", {{"code", "x y/"}}},
        {"v=%4", {{"v", "%4"}}},
        {"v=%g1%", {{"v", "%g1%"}}},
        {"v=%C3", {{"v", "\xEF\xBF\xBD"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(form_decode_pairs(c.query), c.pairs) << c.query;
}

TEST(Pkce, LengthsAlphabetAndChallenge) {
    for (std::size_t n : {16u, 32u, 1u, 2u}) {
        auto value = random_urlsafe(n);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->size(), n / 3 * 4 + (n % 3 == 0 ? 0 : n % 3 + 1));
        EXPECT_EQ(value->find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
    EXPECT_NE(random_urlsafe(16), random_urlsafe(16));
    // RFC 7636, appendix B.
    EXPECT_EQ(code_challenge_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

}  // namespace
}  // namespace tarvelle::idp
