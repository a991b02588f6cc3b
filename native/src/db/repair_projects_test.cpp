#include <gtest/gtest.h>

#include "db/repair_passes.h"
#include "db/repair_test_util.h"

namespace tarvelle::db {
namespace {

using testing::Check;

using ProjectCase = testing::PassCase;

// Foreign-key enforcement must read 1 after the pass, whether the pass succeeded or failed.
const Check kEnforced = {"PRAGMA foreign_keys", {"1"}};
// An empty foreign_key_check result means no row names a missing parent after the move.
const Check kConsistent = {"PRAGMA foreign_key_check", {}};

// Project p1 (client c1) with a doc, a card, its layout and a media file.
const std::string kP1 = R"sql(
INSERT INTO projects(id, client_id, server_id, project_name, role, revision_count, dirty, created_at, updated_at)
  VALUES ('p1', 'c1', 5, 'one', 'owner', 3, 0, 't1', 'u1');
INSERT INTO docs(id, client_id, project_id, title, created_at, updated_at) VALUES ('d1', 'd1', 'p1', 'a', 't', 'u');
INSERT INTO cards(id, client_id, project_id, card_name, created_at, updated_at) VALUES ('k1', 'k1', 'p1', 'a', 't', 'u');
INSERT INTO layouts(id, client_id, project_id, created_at, updated_at) VALUES ('l1', 'l1', 'p1', 't', 'u');
INSERT INTO media_files(id, project_id, file_name, rel_path, created_at, updated_at) VALUES ('m1', 'p1', 'f', 'r', 't', 'u');
)sql";

// In the merge, c1 keeps its own fields and its layout lc, p1's layout l1 is dropped, and the doc,
// card and media file move to c1. The count is the number of candidates listed, so the deleted
// project p counts as 1 and is re-keyed to q. In the refused case, p1's doc and layout are back
// under p1 and p2 keeps its id.
std::vector<ProjectCase> cases() {
    return {
        {"no project: success, nothing written", "", "", 0, {kEnforced}},
        {"re-keyed to its client id, everything that named it follows", kP1, "", 1,
         {{"SELECT id, client_id, server_id, project_name, revision_count, dirty, updated_at FROM projects",
           {"c1|c1|5|one|3|0|u1"}},
          {"SELECT id, project_id FROM docs", {"d1|c1"}},
          {"SELECT id, project_id FROM cards", {"k1|c1"}},
          {"SELECT id, project_id FROM layouts", {"l1|c1"}},
          {"SELECT id, project_id FROM media_files", {"m1|c1"}},
          kEnforced, kConsistent}},
        {"merged into the existing project of its client id", kP1 + R"sql(
INSERT INTO projects(id, client_id, project_name, created_at, updated_at) VALUES ('c1', '', 'kept', 't0', 'u0');
INSERT INTO layouts(id, client_id, project_id, canvas_json, created_at, updated_at) VALUES ('lc', 'lc', 'c1', '{"a":1}', 't', 'u');
)sql",
         "", 1,
         {{"SELECT id, client_id, project_name, created_at, updated_at FROM projects", {"c1||kept|t0|u0"}},
          {"SELECT id, project_id FROM docs", {"d1|c1"}},
          {"SELECT id, project_id FROM cards", {"k1|c1"}},
          {"SELECT id, project_id, canvas_json FROM layouts", {R"(lc|c1|{"a":1})"}},
          {"SELECT id, project_id FROM media_files", {"m1|c1"}},
          kEnforced, kConsistent}},
        {"an empty client id or one equal to the id is never touched; soft-deleted ones are", R"sql(
INSERT INTO projects(id, client_id, project_name, deleted_at, created_at, updated_at) VALUES
  ('a', '', 'n', NULL, 't', 'u'), ('b', 'b', 'n', NULL, 't', 'u'), ('p', 'q', 'n', 'gone', 't', 'u');
)sql",
         "", 1,
         {{"SELECT id, client_id, deleted_at FROM projects ORDER BY id", {"a||NULL", "b|b|NULL", "q|q|gone"}}}},
        {"a failing statement stops the pass, undoes its project's statements, enforcement back on",
         kP1 + R"sql(
CREATE TRIGGER refuse BEFORE UPDATE OF project_id ON cards BEGIN SELECT RAISE(ABORT, 'refused'); END;
INSERT INTO projects(id, client_id, project_name, created_at, updated_at) VALUES ('p2', 'c2', 'n', 't', 'u');
)sql",
         "refused", std::nullopt,
         {{"SELECT id, client_id FROM projects ORDER BY id", {"p1|c1", "p2|c2"}},
          {"SELECT id, project_id FROM docs", {"d1|p1"}},
          {"SELECT id, project_id FROM cards", {"k1|p1"}},
          {"SELECT id, project_id FROM layouts", {"l1|p1"}},
          kEnforced},
         std::nullopt},
        {"a client id that is not text is a read error", R"sql(
INSERT INTO projects(id, client_id, project_name, created_at, updated_at) VALUES ('p', X'3132', 'n', 't', 'u');
)sql",
         "Invalid column type Blob at index: 1, name: client_id", std::nullopt,
         {{"SELECT id FROM projects", {"p"}}}, std::nullopt},
    };
}

TEST(RekeyProjectsToClientId, Cases) {
    for (const auto& c : cases()) {
        testing::run_case(c, rekey_projects_to_client_id);
    }
}

TEST(RekeyProjectsToClientId, RunsNoPragmaWithoutCandidates) {
    auto db = testing::open_store("");
    testing::exec(db->connection(), "PRAGMA foreign_keys = OFF;");
    ASSERT_TRUE(rekey_projects_to_client_id(*db).has_value());
    EXPECT_EQ(testing::rows(*db, "PRAGMA foreign_keys"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace tarvelle::db
