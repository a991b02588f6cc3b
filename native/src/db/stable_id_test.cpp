#include "db/stable_id.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tarvelle::db {
namespace {

struct StableCase {
    const char* kind;
    std::int64_t id;
    const char* expected;  // uuid5(NAMESPACE_DNS, "ostrel:<kind>:<id>") from an independent tool
};

TEST(StableId, MatchesVersion5OverTheDnsNamespace) {
    const StableCase cases[] = {
        {"card", 42, "0910ec0e-0b69-5d6d-b6a5-ff5361e6e941"},
        {"card", 0, "73747293-0f5b-5cba-9a00-5365be138ada"},
        {"card", std::numeric_limits<std::int64_t>::min(), "6f9f9769-f69a-57db-9127-ec7333ea8a8e"},
        {"webfile", -7, "51c2dedb-120f-596c-81fa-b4156aee4cd5"},
        {"webfile", -1, "7f1dda42-0e92-5df6-96b9-27a35ab42764"},
        {"webfile", 12, "0fc8b192-a6af-5b5d-a293-09fa82535b87"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + ":" + std::to_string(c.id));
        std::string id = stable_id(c.kind, c.id);
        EXPECT_EQ(id, c.expected);
        EXPECT_EQ(id, stable_id(c.kind, c.id));
    }
}

TEST(StableId, KindsGiveDifferentIdsWithVersionAndVariantBits) {
    for (std::int64_t n : {std::int64_t{-3}, std::int64_t{0}, std::int64_t{1}, std::int64_t{99999}}) {
        std::string card = stable_id("card", n);
        std::string file = stable_id("webfile", n);
        EXPECT_NE(card, file);
        for (const std::string& id : {card, file}) {
            ASSERT_EQ(id.size(), 36u);
            EXPECT_EQ(id[14], '5');
            EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
            for (char c : id) EXPECT_FALSE(c >= 'A' && c <= 'Z') << id;
            EXPECT_TRUE(parses_as_uuid(id));
        }
    }
}

TEST(ParsesAsUuid, StandardFormsOnly) {
    struct Case {
        const char* text;
        bool uuid;
    };
    const Case cases[] = {
        {"0910ec0e-0b69-5d6d-b6a5-ff5361e6e941", true},
        {"0910EC0E-0B69-5D6D-B6A5-FF5361E6E941", true},
        {"0910ec0e0b695d6db6a5ff5361e6e941", true},
        {"{0910ec0e-0b69-5d6d-b6a5-ff5361e6e941}", true},
        {"urn:uuid:0910ec0e-0b69-5d6d-b6a5-ff5361e6e941", true},
        {"", false},
        {"42", false},
        {"0910ec0e-0b69-5d6d-b6a5-ff5361e6e94", false},
        {"0910ec0e-0b69-5d6d-b6a5-ff5361e6e9411", false},
        {"0910ec0e-0b695d6d-b6a5-ff5361e6e941-", false},
        {"0910ec0g-0b69-5d6d-b6a5-ff5361e6e941", false},
        {"0910ec0e0b695d6db6a5ff5361e6e94g", false},
        {"{0910ec0e0b695d6db6a5ff5361e6e941}", false},
        {"{0910ec0e-0b69-5d6d-b6a5-ff5361e6e941", false},
        {"urn:uuid:0910ec0e0b695d6db6a5ff5361e6e941x", false},
        {" 0910ec0e-0b69-5d6d-b6a5-ff5361e6e941", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parses_as_uuid(c.text), c.uuid) << "'" << c.text << "'";
}

}  // namespace
}  // namespace tarvelle::db
