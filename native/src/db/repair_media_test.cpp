/*
 * Table-driven tests for rewrite_media_file_ids: each case seeds a store with SQL, runs the pass
 * with a fixed stamp through testing::run_case, and compares the expected error, row count and
 * query results. A media fixture gives one live server id, one deleted one and one zero, and
 * helpers build card and layout INSERTs from JSON text. A separate test runs the pass on the real
 * clock and checks that every written row shares one UTC stamp.
 */
#include <gtest/gtest.h>

#include <regex>

#include "db/repair_passes.h"
#include "db/repair_test_util.h"

namespace tarvelle::db {
namespace {

using testing::Check;

// A written row ends with this value; a row left alone keeps the seeded 'u'.
constexpr const char* kStamp = "2026-01-02T03:04:05+00:00";

using MediaCase = testing::PassCase;

// Project p with media m7 (server id 7), a deleted m12 (12) and mz (0).
const std::string kMedia = R"sql(
INSERT INTO projects(id, client_id, project_name, created_at, updated_at) VALUES ('p', 'p', 'n', 't', 'u');
INSERT INTO media_files(id, project_id, server_id, file_name, rel_path, deleted_at, created_at, updated_at) VALUES
  ('m7', 'p', 7, 'f', 'r', NULL, 't', 'u'), ('m12', 'p', 12, 'f', 'r', 'gone', 't', 'u'),
  ('mz', 'p', 0, 'f', 'r', NULL, 't', 'u');
)sql";

// Builds one INSERT per payload, with ids prefix1, prefix2 and so on. Payloads are pasted inside
// single quotes and so must contain none. `deleted` is SQL text such as NULL or 'gone'.
std::string cards(const std::vector<std::string>& payloads, const std::string& deleted = "NULL",
                  const std::string& prefix = "c") {
    std::string sql;
    int n = 0;
    for (const auto& payload : payloads) {
        std::string id = prefix + std::to_string(++n);
        sql += "INSERT INTO cards(id, client_id, project_id, card_name, payload_json, deleted_at, "
               "created_at, updated_at) VALUES ('" + id + "', '" + id + "', 'p', 'n', '" + payload +
               "', " + deleted + ", 't', 'u');\n";
    }
    return sql;
}

// Always uses id 'l' in project 'p', so a store gets at most one layout from this helper.
std::string layout(const std::string& canvas, const std::string& deleted = "NULL") {
    return "INSERT INTO layouts(id, client_id, project_id, canvas_json, deleted_at, created_at, "
           "updated_at) VALUES ('l', 'l', 'p', '" + canvas + "', " + deleted + ", 't', 'u');\n";
}

// Ordering by rowid gives insert order, so c1 comes first and c10 after c9.
const char* kCards = "SELECT id, payload_json, updated_at FROM cards ORDER BY rowid";
const char* kLayout = "SELECT canvas_json, updated_at FROM layouts";

// Any form of 7 (number, "7", "+7", "007") becomes m7. A server id with no live media row (deleted
// 12, 0, negatives) becomes a {webfile:N} text id, and 18446744073709551615 ends as {webfile:-1}.
// Spaces, letters, a bare sign, 7.0, 7e0, a string past the signed 64-bit range, null, nested or
// differently cased members, arrays, malformed JSON and deleted cards all stay. The canvas case
// shows written JSON coming out compact with its keys sorted.
std::vector<MediaCase> cases() {
    return {
        {"empty store", "", "", 0, {}},
        {"numeric server ids in payloads become media ids or stable ids",
         kMedia + cards({R"({"fileId":7,"w":1})", R"({"fileId":"7"})", R"({"fileId":"+7"})",
                         R"({"fileId":"007"})", R"({"fileId":12})", R"({"fileId":0})",
                         R"({"fileId":-5})", R"({"fileId":18446744073709551615})",
                         R"({"fileId":"-5"})"}),
         "", 9,
         {{kCards,
           {std::string(R"(c1|{"fileId":"m7","w":1}|)") + kStamp,
            std::string(R"(c2|{"fileId":"m7"}|)") + kStamp, std::string(R"(c3|{"fileId":"m7"}|)") + kStamp,
            std::string(R"(c4|{"fileId":"m7"}|)") + kStamp,
            std::string(R"(c5|{"fileId":"{webfile:12}"}|)") + kStamp,
            std::string(R"(c6|{"fileId":"{webfile:0}"}|)") + kStamp,
            std::string(R"(c7|{"fileId":"{webfile:-5}"}|)") + kStamp,
            std::string(R"(c8|{"fileId":"{webfile:-1}"}|)") + kStamp,
            std::string(R"(c9|{"fileId":"{webfile:-5}"}|)") + kStamp}}}},
        {"what is not a signed decimal server id is left as stored",
         kMedia + cards({R"({"fileId":" 7"})", R"({"fileId":"7a"})", R"({"fileId":"+"})",
                         R"({"fileId":""})", R"({"fileId":7.0})", R"({"fileId":7e0})",
                         R"({"fileId":"9223372036854775808"})", R"({"fileId":null})",
                         R"({"a":{"fileId":7}})", R"({"FILEID":7})", R"([{"fileId":7}])",
                         R"({"fileId":7)", R"({ "fileId" : "m7" })"}) +
             cards({R"({"fileId":7})"}, "'gone'", "d"),
         "", 0,
         {{kCards,
           {R"(c1|{"fileId":" 7"}|u)", R"(c2|{"fileId":"7a"}|u)", R"(c3|{"fileId":"+"}|u)",
            R"(c4|{"fileId":""}|u)", R"(c5|{"fileId":7.0}|u)", R"(c6|{"fileId":7e0}|u)",
            R"(c7|{"fileId":"9223372036854775808"}|u)", R"(c8|{"fileId":null}|u)",
            R"(c9|{"a":{"fileId":7}}|u)", R"(c10|{"FILEID":7}|u)", R"(c11|[{"fileId":7}]|u)",
            R"(c12|{"fileId":7|u)", R"(c13|{ "fileId" : "m7" }|u)", R"(d1|{"fileId":7}|u)"}}}},
        {"canvas elements of any type are resolved, everything else kept",
         kMedia + layout(R"({"zoom":1,"fileId":7,"metadata":{"v":2,"elements":[{"type":"image","fileId":7},{"type":"card","fileId":"m7"},{"fileId":3},5,{"x":{"fileId":7}}]}})"),
         "", 1,
         {{kLayout,
           {std::string(R"({"fileId":7,"metadata":{"elements":[{"fileId":"m7","type":"image"},{"fileId":"m7","type":"card"},{"fileId":"{webfile:3}"},5,{"x":{"fileId":7}}],"v":2},"zoom":1}|)") + kStamp}}}},
        {"canvases without metadata elements are not written",
         kMedia + layout(R"({"metadata":{},"fileId":7})") +
             "INSERT INTO projects(id, client_id, project_name, created_at, updated_at) VALUES ('q', 'q', 'n', 't', 'u');"
             "INSERT INTO layouts(id, client_id, project_id, canvas_json, created_at, updated_at) VALUES "
             "('l2', 'l2', 'q', '{\"metadata\":{\"elements\":{\"fileId\":7}}}', 't', 'u');",
         "", 0,
         {{kLayout, {R"({"metadata":{},"fileId":7}|u)", R"({"metadata":{"elements":{"fileId":7}}}|u)"}}}},
        {"a payload or canvas whose bytes are not UTF-8 is left as stored, the other rows resolved",
         kMedia +
             "INSERT INTO cards(id, client_id, project_id, card_name, payload_json, created_at, updated_at) "
             "VALUES ('c1', 'c1', 'p', 'n', CAST(X'7B2266696C654964223A372C2274223A22C328227D' AS TEXT), 't', 'u');\n" +
             cards({R"({"fileId":7})"}, "NULL", "d") +
             "INSERT INTO layouts(id, client_id, project_id, canvas_json, created_at, updated_at) VALUES "
             "('l', 'l', 'p', CAST(X'7B226D65746164617461223A7B22656C656D656E7473223A5B7B2266696C654964223A372C"
             "2274223A22EDA080227D5D7D7D' AS TEXT), 't', 'u');\n",
         "", 1,
         {{"SELECT id, hex(payload_json), updated_at FROM cards ORDER BY rowid",
           {"c1|7B2266696C654964223A372C2274223A22C328227D|u",
            "d1|7B2266696C654964223A226D37227D|" + std::string(kStamp)}},
          {"SELECT hex(canvas_json), updated_at FROM layouts",
           {"7B226D65746164617461223A7B22656C656D656E7473223A5B7B2266696C654964223A372C2274223A22EDA080227D5D7D7D|u"}}}},
        {"a deleted layout is not touched",
         kMedia + layout(R"({"metadata":{"elements":[{"fileId":7}]}})", "'gone'"), "", 0,
         {{kLayout, {R"({"metadata":{"elements":[{"fileId":7}]}}|u)"}}}},
        {"a failing layout write stops the pass, the cards written before kept", R"sql(
CREATE TRIGGER refuse BEFORE UPDATE ON layouts BEGIN SELECT RAISE(ABORT, 'refused'); END;
)sql" + kMedia + cards({R"({"fileId":7})"}) + layout(R"({"metadata":{"elements":[{"fileId":7}]}})"),
         "refused", std::nullopt,
         {{kCards, {std::string(R"(c1|{"fileId":"m7"}|)") + kStamp}},
          {kLayout, {R"({"metadata":{"elements":[{"fileId":7}]}}|u)"}}},
         std::nullopt},
    };
}

// Every case runs with the fixed kStamp clock, so the expected rows can name the stamp.
TEST(RewriteMediaFileIds, Cases) {
    auto pass = [](const Db& db) { return rewrite_media_file_ids(db, [] { return std::string(kStamp); }); };
    for (const auto& c : cases()) {
        testing::run_case(c, pass);
    }
}

// Without a clock the pass uses the current time. Server ids 8 and 9 have no media row but are
// still written, as the cases show for 12 and 0. So all three rows change, and the UNION leaves
// one stamp if they match.
TEST(RewriteMediaFileIds, OneRunStampsEveryRowWithTheSameTime) {
    auto db = testing::open_store(kMedia + cards({R"({"fileId":7})", R"({"fileId":8})"}) +
                                  layout(R"({"metadata":{"elements":[{"fileId":9}]}})"));
    auto result = rewrite_media_file_ids(*db);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, 3u);
    auto stamps = testing::rows(*db, "SELECT updated_at FROM cards UNION SELECT updated_at FROM layouts");
    ASSERT_EQ(stamps.size(), 1u);
    // Allows optional fractional seconds and requires the +00:00 offset.
    EXPECT_TRUE(std::regex_match(stamps[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)")))
        << stamps[0];
}

}  // namespace
}  // namespace tarvelle::db
