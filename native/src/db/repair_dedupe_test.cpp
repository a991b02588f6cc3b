/*
 * Checks dedupe_by_server_id against a table of cases. Each case seeds a store with SQL, runs the
 * pass, and compares the error, the count of removed rows and the rows that follow-up queries
 * return. The cases cover project survivors and the docs, cards, media files and layouts of their
 * copies; doc and card groups; canvas rewrites, including text that is not JSON, not UTF-8 or too
 * deep; a trigger that refuses a delete partway through a stage; a server id stored as text; and
 * the unique indexes that exist afterwards. The two cases that expect an error expect no count.
 */
#include <gtest/gtest.h>

#include "db/repair_json.h"
#include "db/repair_passes.h"
#include "db/repair_test_util.h"

namespace tarvelle::db {
namespace {

using testing::Check;

using DedupeCase = testing::PassCase;

// Lists the indexes whose names start with idx_, ordered by name, so every expected list below
// must be sorted the same way. Which of them exist shows how far the pass's final index batch got.
const char* kIndexes = "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%' "
                       "ORDER BY name";
// These are the indexes of a fully repaired store. idx_media_files_server_id is not in the pass's
// batch. The failing-delete case stops before that batch runs and still expects this index, so it
// comes with the store itself.
const std::vector<std::string> kAllIndexes = {"idx_cards_server_id", "idx_docs_server_id",
                                              "idx_layouts_server_id", "idx_media_files_server_id",
                                              "idx_projects_server_id"};

// Projects p1 (sid 1) and q1 (no sid) hold the cards of the card cases.
const std::string kCardProjects = R"sql(
INSERT INTO projects(id, client_id, server_id, project_name, created_at, updated_at) VALUES
  ('p1', 'p1', 1, 'one', 't1', 'u'), ('q1', 'q1', NULL, 'two', 't1', 'u');
INSERT INTO cards(id, client_id, server_id, project_id, card_name, created_at, updated_at) VALUES
  ('c2', 'c2', 9, 'p1', 'two', 't2', 'u'), ('c1', 'c1', 9, 'p1', 'one', 't1', 'u'),
  ('c3', 'c3', NULL, 'q1', 'three', 't0', 'u');
)sql";

// Gives the raw bytes as uppercase hex, matching SQLite's hex() output. This lets a canvas that is
// not UTF-8 be compared as text, and lets the expected normalised canvas be written as plain JSON.
std::string hex(const std::string& text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // Reading each byte as unsigned char keeps bytes above 0x7F non-negative, so the shift gives 8
    // to 15 and never a negative index.
    for (unsigned char c : text) {
        // Writes the high nibble first: '{' (0x7B) gives "7", then "B".
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
    }
    return out;
}

// JSON that names `card` in its positions and nests one level deeper than the passes rewrite.
std::string deep_canvas(const std::string& card) {
    // The outer object is depth 1, and the kMaxJsonDepth brackets take the text to one level past
    // within_depth's limit while it stays valid JSON, so too_deep_json is true. With 128, the
    // innermost '[' is at depth 129. The positions object closes before the brackets begin.
    return R"({"positions":{")" + card + R"(":1},"more":)" + std::string(kMaxJsonDepth, '[') +
           std::string(kMaxJsonDepth, ']') + "}";
}

// In the project case, sid 7 holds p1 (t1) and pa and pb (both t2), so p1 survives and pa and pb
// go in id order. Sid 8 ties w and x at t5, so w survives and x goes. The trigger logs pa, pb, x
// and the count is 3. The docs and cards of pa and pb move to p1, and layouts la and lb are
// deleted.
std::vector<DedupeCase> cases() {
    // In the too-deep case the card groups are sid 9 (c1 survives, c2 is removed) and sid 8 (c4
    // survives, c5 is removed). l2 is too deep and names c2, so c2 stays. c5 goes, and l1's
    // reference to it becomes c4, for a count of 1. Because c1 and c2 still share sid 9, the cards
    // index fails, and the layouts index that follows it in the batch is missing too.
    return {
        {"empty store: nothing removed, four indexes", "", "", 0, {{kIndexes, kAllIndexes}}},
        {"oldest project survives, ties broken by id, removed in listing order", R"sql(
CREATE TABLE removed(id TEXT);
CREATE TRIGGER log_removed AFTER DELETE ON projects BEGIN INSERT INTO removed VALUES (old.id); END;
INSERT INTO projects(id, client_id, server_id, project_name, created_at, updated_at) VALUES
  ('pb', 'pb', 7, 'b', 't2', 'u'), ('p1', 'p1', 7, 'one', 't1', 'u'), ('pa', 'pa', 7, 'a', 't2', 'u'),
  ('x', 'x', 8, 'x', 't5', 'u'), ('w', 'w', 8, 'w', 't5', 'u');
INSERT INTO docs(id, client_id, project_id, title, created_at, updated_at) VALUES
  ('da', 'da', 'pa', 'a', 't', 'u'), ('db', 'db', 'pb', 'b', 't', 'u'), ('d1', 'd1', 'p1', '1', 't', 'u');
INSERT INTO cards(id, client_id, project_id, card_name, created_at, updated_at) VALUES
  ('ca', 'ca', 'pa', 'a', 't', 'u'), ('cb', 'cb', 'pb', 'b', 't', 'u');
INSERT INTO layouts(id, client_id, project_id, created_at, updated_at) VALUES
  ('l1', 'l1', 'p1', 't', 'u'), ('la', 'la', 'pa', 't', 'u'), ('lb', 'lb', 'pb', 't', 'u');
)sql",
         "", 3,
         {{"SELECT id FROM projects ORDER BY id", {"p1", "w"}},
          {"SELECT id FROM removed ORDER BY rowid", {"pa", "pb", "x"}},
          {"SELECT id, project_id FROM docs ORDER BY id", {"d1|p1", "da|p1", "db|p1"}},
          {"SELECT id, project_id FROM cards ORDER BY id", {"ca|p1", "cb|p1"}},
          {"SELECT id, project_id FROM layouts ORDER BY id", {"l1|p1"}},
          {kIndexes, kAllIndexes}}},
        {"a soft-deleted oldest project survives; NULL server ids never group", R"sql(
INSERT INTO projects(id, client_id, server_id, project_name, deleted_at, created_at, updated_at) VALUES
  ('old', 'old', 7, 'o', 'gone', 't1', 'u'), ('live', 'live', 7, 'l', NULL, 't2', 'u'),
  ('n1', 'n1', NULL, 'n', NULL, 't1', 'u'), ('n2', 'n2', NULL, 'n', NULL, 't1', 'u');
INSERT INTO docs(id, client_id, server_id, project_id, title, created_at, updated_at) VALUES
  ('d2', 'd2', 3, 'old', 'x', 't2', 'u'), ('d1', 'd1', 3, 'live', 'y', 't1', 'u'),
  ('d3', 'd3', NULL, 'n1', 'z', 't1', 'u'), ('d4', 'd4', NULL, 'n1', 'z', 't1', 'u');
)sql",
         "", 2,
         {{"SELECT id, deleted_at FROM projects ORDER BY id", {"n1|NULL", "n2|NULL", "old|gone"}},
          {"SELECT id, project_id FROM docs ORDER BY id", {"d1|old", "d3|n1", "d4|n1"}}}},
        {"a duplicate project's media files move to the survivor and the pass completes", R"sql(
INSERT INTO projects(id, client_id, server_id, project_name, created_at, updated_at) VALUES
  ('p1', 'p1', 7, 'one', 't1', 'u'), ('p2', 'p2', 7, 'two', 't2', 'u');
INSERT INTO docs(id, client_id, server_id, project_id, title, created_at, updated_at) VALUES
  ('d1', 'd1', 3, 'p2', 'a', 't1', 'u'), ('d2', 'd2', 3, 'p2', 'b', 't2', 'u');
INSERT INTO cards(id, client_id, server_id, project_id, card_name, created_at, updated_at) VALUES
  ('c1', 'c1', 9, 'p2', 'a', 't1', 'u'), ('c2', 'c2', 9, 'p2', 'b', 't2', 'u');
INSERT INTO layouts(id, client_id, project_id, created_at, updated_at) VALUES
  ('l1', 'l1', 'p1', 't', 'u'), ('l2', 'l2', 'p2', 't', 'u');
INSERT INTO media_files(id, project_id, server_id, file_name, rel_path, created_at, updated_at)
  VALUES ('m', 'p2', 5, 'f', 'r', 't', 'u'), ('n', 'p1', 6, 'g', 's', 't', 'u');
)sql",
         "", 3,
         {{"SELECT id FROM projects ORDER BY id", {"p1"}},
          {"SELECT id, project_id FROM docs ORDER BY id", {"d1|p1"}},
          {"SELECT id, project_id FROM cards ORDER BY id", {"c1|p1"}},
          {"SELECT id FROM layouts ORDER BY id", {"l1"}},
          {"SELECT id, project_id, updated_at FROM media_files ORDER BY id", {"m|p1|u", "n|p1|u"}},
          {"PRAGMA foreign_key_check", {}},
          {kIndexes, kAllIndexes}}},
        {"a failing delete stops the docs stage, earlier deletes kept", R"sql(
CREATE TRIGGER refuse BEFORE DELETE ON docs WHEN old.id = 'd3' BEGIN SELECT RAISE(ABORT, 'refused'); END;
INSERT INTO projects(id, client_id, project_name, created_at, updated_at) VALUES ('p', 'p', 'n', 't', 'u');
INSERT INTO docs(id, client_id, server_id, project_id, title, created_at, updated_at) VALUES
  ('d1', 'd1', 3, 'p', 'a', 't1', 'u'), ('d2', 'd2', 3, 'p', 'b', 't2', 'u'),
  ('d3', 'd3', 3, 'p', 'c', 't3', 'u'), ('d4', 'd4', 3, 'p', 'd', 't4', 'u');
INSERT INTO cards(id, client_id, server_id, project_id, card_name, created_at, updated_at) VALUES
  ('c1', 'c1', 9, 'p', 'a', 't1', 'u'), ('c2', 'c2', 9, 'p', 'b', 't2', 'u');
)sql",
         "refused", std::nullopt,
         {{"SELECT id FROM docs ORDER BY id", {"d1", "d3", "d4"}},
          {"SELECT id FROM cards ORDER BY id", {"c1", "c2"}},
          {kIndexes, {"idx_media_files_server_id"}}},
         std::nullopt},
        {"a server id stored as text is a read error before any change", R"sql(
INSERT INTO projects(id, client_id, server_id, project_name, created_at, updated_at) VALUES
  ('p1', 'p1', 'seven', 'one', 't1', 'u'), ('p2', 'p2', 'seven', 'two', 't2', 'u');
)sql",
         "Invalid column type Text at index: 0, name: server_id", std::nullopt,
         {{"SELECT id FROM projects ORDER BY id", {"p1", "p2"}}},
         std::nullopt},
        {"canvas references to a removed card point at the survivor", kCardProjects + R"sql(
INSERT INTO layouts(id, client_id, project_id, canvas_json, deleted_at, created_at, updated_at) VALUES
  ('l1', 'l1', 'p1', '{"positions":{"c2":{"x":1}},"edges":[{"source_card_id":"c2","target_card_id":"c3"}],"metadata":{"elements":[{"type":"card","cardId":"c2","id":"e"},{"type":"line","sourceCardId":"c2","targetCardId":"c2"}]}}', NULL, 't', 'u1'),
  ('l2', 'l2', 'q1', '{"positions":{"c1":{"x":1},"c2":{"x":2}},"edges":[],"metadata":{}}', 'gone', 't', 'u2');
)sql",
         "", 1,
         {{"SELECT id FROM cards ORDER BY id", {"c1", "c3"}},
          {"SELECT id, canvas_json, updated_at, deleted_at FROM layouts ORDER BY id",
           {R"(l1|{"edges":[{"source_card_id":"c1","target_card_id":"c3"}],"metadata":{"elements":[{"cardId":"c1","id":"card-c1","type":"card"},{"sourceCardId":"c1","targetCardId":"c1","type":"line"}]},"positions":{"c1":{"x":1}}}|u1|NULL)",
            R"(l2|{"edges":[],"metadata":{},"positions":{"c1":{"x":2}}}|u2|gone)"}}}},
        {"with a card group every canvas is normalised, text that is not JSON kept", kCardProjects + R"sql(
INSERT INTO layouts(id, client_id, project_id, created_at, updated_at) VALUES ('l1', 'l1', 'p1', 't', 'u');
INSERT INTO layouts(id, client_id, project_id, canvas_json, created_at, updated_at) VALUES
  ('l2', 'l2', 'q1', '{"positions": {c2: 1}', 't', 'u');
)sql",
         "", 1,
         {{"SELECT id, canvas_json FROM layouts ORDER BY id",
           {R"(l1|{"edges":[],"metadata":{},"positions":{}})", R"(l2|{"positions": {c2: 1})"}}}},
        {"a canvas whose bytes are not UTF-8 is skipped like text that is not JSON",
         kCardProjects + R"sql(
INSERT INTO layouts(id, client_id, project_id, canvas_json, created_at, updated_at) VALUES
  ('l1', 'l1', 'p1', CAST(X'7B22706F736974696F6E73223A7B226332223A22FF227D7D' AS TEXT), 't', 'u'),
  ('l2', 'l2', 'q1', '{"positions":{"c2":1}}', 't', 'u');
)sql",
         "", 1,
         {{"SELECT id, hex(canvas_json) FROM layouts ORDER BY id",
           {"l1|7B22706F736974696F6E73223A7B226332223A22FF227D7D",
            "l2|" + hex(R"({"edges":[],"metadata":{},"positions":{"c1":1}})")}},
          {"SELECT id FROM cards ORDER BY id", {"c1", "c3"}},
          {kIndexes, kAllIndexes}}},
        {"a canvas too deep to rewrite keeps the removed card it names, the others go",
         kCardProjects + R"sql(
INSERT INTO cards(id, client_id, server_id, project_id, card_name, created_at, updated_at) VALUES
  ('c4', 'c4', 8, 'q1', 'four', 't1', 'u'), ('c5', 'c5', 8, 'q1', 'five', 't2', 'u');
INSERT INTO layouts(id, client_id, project_id, canvas_json, created_at, updated_at) VALUES
  ('l1', 'l1', 'p1', '{"positions":{"c2":1,"c5":2}}', 't', 'u'),
  ('l2', 'l2', 'q1', ')sql" + deep_canvas("c2") + R"sql(', 't', 'u');
)sql",
         "", 1,
         {{"SELECT id FROM cards ORDER BY id", {"c1", "c2", "c3", "c4"}},
          {"SELECT id, canvas_json FROM layouts ORDER BY id",
           {R"(l1|{"edges":[],"metadata":{},"positions":{"c2":1,"c4":2}})", "l2|" + deep_canvas("c2")}},
          {kIndexes, {"idx_docs_server_id", "idx_media_files_server_id", "idx_projects_server_id"}}}},
        {"without a card group no canvas is touched", R"sql(
INSERT INTO projects(id, client_id, project_name, created_at, updated_at) VALUES ('p', 'p', 'n', 't', 'u');
INSERT INTO layouts(id, client_id, project_id, created_at, updated_at) VALUES ('l1', 'l1', 'p', 't', 'u');
)sql",
         "", 0, {{"SELECT canvas_json FROM layouts", {"{}"}}}},
        {"duplicate layout server ids leave only their index missing", R"sql(
INSERT INTO projects(id, client_id, project_name, created_at, updated_at) VALUES
  ('p', 'p', 'n', 't', 'u'), ('q', 'q', 'n', 't', 'u');
INSERT INTO layouts(id, client_id, server_id, project_id, created_at, updated_at) VALUES
  ('l1', 'l1', 4, 'p', 't', 'u'), ('l2', 'l2', 4, 'q', 't', 'u');
)sql",
         "", 0,
         {{kIndexes, {"idx_cards_server_id", "idx_docs_server_id", "idx_media_files_server_id",
                      "idx_projects_server_id"}}}},
    };
}

// In the failing-delete case d1 is the oldest row of sid 3, so d2, d3 and d4 are removed in that
// order. d2 is deleted, the trigger refuses d3, and the docs stage returns the error. As a result
// d4 stays, the card stage never runs, and no index from the batch is created.
TEST(DedupeByServerId, Cases) {
    for (const auto& c : cases()) {
        testing::run_case(c, dedupe_by_server_id);
    }
}

}  // namespace
}  // namespace tarvelle::db
