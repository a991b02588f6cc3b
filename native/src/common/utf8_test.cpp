#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvelle {
namespace {

const std::string r = "\xEF\xBF\xBD";

// Each input with whether it is valid and what the lossy repair makes of it.
struct Utf8Case {
    std::string in;
    bool valid;
    std::string lossy;
};

TEST(Utf8, ValidityAndOneReplacementPerMaximalSubpart) {
    const std::vector<Utf8Case> cases = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"岚序笔记", true, "岚序笔记"},
        {"\xE4\xBD\xA0", true, "\xE4\xBD\xA0"},
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
        {"\xFF", false, r},
        {"\xFF" "x", false, r + "x"},
        {"\xE5\xB2", false, r},  // cut short: one maximal subpart
        {"\xE4\xBD" "a", false, r + "a"},
        {"\xC0\xAF", false, r + r},                     // overlong: the lead byte is invalid alone
        {"\xE0\x80\xAF", false, r + r + r},             // overlong three-byte form
        {"\xF0\x80\x80\xAF", false, r + r + r + r},     // overlong four-byte form
        {"\xED\xA0\x80", false, r + r + r},             // surrogate
        {"\xF4\x90\x80\x80", false, r + r + r + r},     // above U+10FFFF
        {"\xF5\x80\x80\x80", false, r + r + r + r},     // lead byte beyond the range
        {"\x80", false, r},                             // lone continuation byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << testing::PrintToString(c.in);
        EXPECT_EQ(utf8_lossy(c.in), c.lossy) << testing::PrintToString(c.in);
    }
}

struct SpaceCase {
    std::string in;
    std::string trimmed;
    std::vector<std::string> pieces;
};

TEST(UnicodeSpace, TrimAndSplit) {
    const std::string ideographic = "\xE3\x80\x80";  // U+3000
    const std::string nbsp = "\xC2\xA0";
    const std::vector<SpaceCase> cases = {
        {"", "", {}},
        {" \t\r\n", "", {}},
        {ideographic + nbsp, "", {}},
        {"abc", "abc", {"abc"}},
        {"  a b  ", "a b", {"a", "b"}},
        {ideographic + "岚序" + ideographic + "笔记" + "\xE2\x80\xA8", "岚序" + ideographic + "笔记",
         {"岚序", "笔记"}},
        {"\x0B" "v1.2\x0C", "v1.2", {"v1.2"}},
        {"\xC2\x85" "x" "\xE2\x80\x8A" "y" "\xE2\x80\xAF", "x\xE2\x80\x8Ay", {"x", "y"}},
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x", {"\xE2\x80\x8B" "x"}},  // U+200B is not white space
        // Invalid bytes are never white space, and an overlong space is not a space.
        {" \xFF ", "\xFF", {"\xFF"}},
        {"\xC0\xA0" "a", "\xC0\xA0" "a", {"\xC0\xA0" "a"}},
        {"a \xE3\x80", "a \xE3\x80", {"a", "\xE3\x80"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_unicode_whitespace(c.in), c.trimmed) << testing::PrintToString(c.in);
        const auto pieces = split_unicode_whitespace(c.in);
        EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.pieces)
            << testing::PrintToString(c.in);
    }
}

}  // namespace
}  // namespace tarvelle
