#include "idp/token_format.h"

#include <gtest/gtest.h>

namespace tarvelle::idp {
namespace {

TEST(TokenFileText, FixedLayoutWithoutTrailingLineBreak) {
    EXPECT_EQ(token_file_text({"acc", "", 1700000000}).value(),
              "{\n  \"access_token\": \"acc\",\n  \"refresh_token\": \"\",\n"
              "  \"expires_at_epoch\": 1700000000\n}");
    EXPECT_EQ(token_file_text({"q\"b\\s\n\r\t\b\f\x01/é", "r", 18446744073709551615u}).value(),
              "{\n  \"access_token\": \"q\\\"b\\\\s\\n\\r\\t\\b\\f\\u0001/é\",\n"
              "  \"refresh_token\": \"r\",\n  \"expires_at_epoch\": 18446744073709551615\n}");
}

TEST(TokenFileText, ReadsWhatDescribesTheRecordAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<TokenStore> record;
    };
    const TokenStore abc{"a", "b", 7};
    const std::vector<Case> cases = {
        {"{\n  \"access_token\": \"a\",\n  \"refresh_token\": \"b\",\n  \"expires_at_epoch\": 7\n}",
         abc},
        {" \t\r\n{\"expires_at_epoch\":7,\"other\":[1,{}],\"refresh_token\":\"b\",\"access_token\":"
         "\"a\"}\n ",
         abc},
        {"[\"a\",\"b\",7]", abc},
        {"{\"access_token\":\"\",\"refresh_token\":\"\",\"expires_at_epoch\":0}", TokenStore{}},
        {"[\"\",\"\",-0]", TokenStore{}},
        {"[\"x\",\"y\",18446744073709551615]", TokenStore{"x", "y", 18446744073709551615u}},
        {"[\"\\u00e9\\ud83d\\ude00\",\"\",1]", TokenStore{"é😀", "", 1}},
        // refused
        {"{\"access_token\":\"a\",\"access_token\":\"a\",\"refresh_token\":\"b\",\"expires_at_"
         "epoch\":7}",
         std::nullopt},
        {"{\"x\":1,\"x\":2,\"access_token\":\"a\",\"refresh_token\":\"b\",\"expires_at_epoch\":7}",
         std::nullopt},
        {"{\"access_token\":\"a\",\"expires_at_epoch\":7}", std::nullopt},
        {"[\"a\",\"b\",1.5]", std::nullopt},
        {"[\"a\",\"b\",7.0]", std::nullopt},
        {"[\"a\",\"b\",7e0]", std::nullopt},
        {"[\"a\",\"b\",-1]", std::nullopt},
        {"[\"a\",\"b\",\"7\"]", std::nullopt},
        {"[\"a\",\"b\",18446744073709551616]", std::nullopt},
        {"[\"a\",null,7]", std::nullopt},
        {"[1,\"b\",7]", std::nullopt},
        {"[\"a\",\"b\"]", std::nullopt},
        {"[\"a\",\"b\",7,8]", std::nullopt},
        {"[\"a\",\"b\",7] x", std::nullopt},
        {"\xEF\xBB\xBF[\"a\",\"b\",7]", std::nullopt},
        {"[\"a\xFF\",\"b\",7]", std::nullopt},
        {"[\"\\ud800\",\"b\",7]", std::nullopt},
        {"\"a\"", std::nullopt},
        {"null", std::nullopt},
        {"", std::nullopt},
        {"{\"access_token\":\"a\",\"refresh_token\":\"b\",\"expires_at_epoch\":7,}", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_token_file(c.text), c.record) << c.text;
}

}  // namespace
}  // namespace tarvelle::idp
