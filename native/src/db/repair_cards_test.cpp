/*
 * Table-driven tests for rekey_cards_to_client_id. Each case builds a store from SQL pieces made
 * by kProject, card and layout, runs the pass through run_case, and then checks an expected error
 * text (empty for none), an expected count, and the rows that the listed queries return. The cases
 * cover the adoption of stable ids, re-keying onto free or taken client ids, and canvas rewrites
 * of positions, edges and legacy card elements. They also cover canvases that are not JSON, not
 * UTF-8 or too deep, a failing write, and the waits for a pending duplicate group or a project
 * still to be re-keyed.
 */
#include <gtest/gtest.h>

#include "db/repair_json.h"
#include "db/repair_passes.h"
#include "db/repair_test_util.h"

namespace tarvelle::db {
namespace {

using testing::Check;

using CardCase = testing::PassCase;

// Project 'p' has an id equal to its client id, so it never counts as a project still to be
// re-keyed. Cases that need a waiting project insert their own projects row instead of, or next
// to, this one.
const std::string kProject = R"sql(
INSERT INTO projects(id, client_id, project_name, created_at, updated_at) VALUES ('p', 'p', 'n', 't', 'u');
)sql";

// One card: id, client id, server id, deleted_at, project.
std::string card(const std::string& id, const std::string& client, const std::string& sid,
                 const std::string& deleted = "NULL", const std::string& project = "p") {
    // The server id and deleted_at are pasted in without quotes, so callers pass "NULL", a number,
    // or a quoted literal such as "'gone'". The id, client id and project get quotes here, so none
    // of them may contain a single quote.
    return "INSERT INTO cards(id, client_id, server_id, project_id, card_name, deleted_at, "
           "created_at, updated_at) VALUES ('" + id + "', '" + client + "', " + sid + ", '" +
           project + "', 'n', " + deleted + ", 't', 'u');\n";
}

// Every layout belongs to project 'p' and has a client id equal to its id. The canvas goes between
// single quotes, so canvas text passed here must not contain one.
std::string layout(const std::string& canvas, const std::string& id = "l") {
    // A case that needs bytes that are not UTF-8 writes its own INSERT with a hex blob instead,
    // because this helper can only take text.
    return "INSERT INTO layouts(id, client_id, project_id, canvas_json, created_at, updated_at) "
           "VALUES ('" + id + "', '" + id + "', 'p', '" + canvas + "', 't', 'u');\n";
}

// There is no WHERE clause, so a check sees every layout row, deleted or not, and the expected
// list also fixes how many there are.
const char* kCanvas = "SELECT canvas_json FROM layouts";
// Each row is checked as "id|client_id", which shows both whether a card moved and whether it was
// removed.
const char* kCards = "SELECT id, client_id FROM cards ORDER BY id";

std::vector<CardCase> cases() {
    // This UUID text is used only as a position name. One case wraps it in spaces and another in
    // braces, and both forms must still count as UUIDs for holds_legacy_refs to skip the element
    // scan.
    const std::string uuid = "0910ec0e-0b69-5d6d-b6a5-ff5361e6e941";
    // The arrays here nest kMaxJsonDepth levels below the top object, so the canvas cannot be
    // parsed and too_deep_json holds. Because "a" appears in positions, card a keeps its id while
    // card c, which the text never mentions, moves to d.
    const std::string deep = R"({"positions":{"a":1},"more":)" + std::string(kMaxJsonDepth, '[') +
                             std::string(kMaxJsonDepth, ']') + "}";
    // In the expected rewrites the keys are sorted, missing "edges" and "metadata" are added, and
    // members such as "zoom" are dropped. Card elements gain the id "card-<local id>", and any
    // canvas the pass leaves alone comes back exactly as stored.
    return {
        {"empty store", "", "", 0, {}},
        {"a stable id in positions becomes the card's client id, then its id",
         kProject + card("k1", "k1", "42") + layout(R"({"positions":{"{card:42}":{"x":1}}})"), "", 1,
         {{kCards, {"{card:42}|{card:42}"}},
          {kCanvas, {R"({"edges":[],"metadata":{},"positions":{"{card:42}":{"x":1}}})"}}}},
        {"a client id that already is the stable id is not written again", R"sql(
CREATE TABLE writes(id TEXT);
CREATE TRIGGER log_writes AFTER UPDATE ON cards BEGIN INSERT INTO writes VALUES (new.id); END;
)sql" + kProject + card("{card:42}", "{card:42}", "42") +
             layout(R"({"edges":[],"metadata":{},"positions":{"{card:42}":1}})"),
         "", 0, {{"SELECT id FROM writes", {}}}},
        {"server ids of 0 and below are passed over by the stable ids",
         kProject + card("z0", "z0", "0") + layout(R"({"positions":{"{card:0}":1}})"), "", 0,
         {{kCards, {"z0|z0"}}, {kCanvas, {R"({"positions":{"{card:0}":1}})"}}}},
        {"a legacy card element with server id 0 maps through the server ids",
         kProject + card("z0", "z0", "0") +
             layout(R"({"metadata":{"elements":[{"type":"card","cardId":0}]}})"),
         "", 1,
         {{kCanvas,
           {R"({"edges":[],"metadata":{"elements":[{"cardId":"z0","id":"card-z0","type":"card"}]},"positions":{}})"}}}},
        {"a card whose client id is taken by another row, even a deleted one, is removed",
         kProject + card("Y", "yy", "NULL", "'gone'") + card("X", "Y", "NULL") +
             layout(R"({"positions":{"X":{"x":1}},"zoom":2})"),
         "", 1,
         {{kCards, {"Y|yy"}},
          {kCanvas, {R"({"edges":[],"metadata":{},"positions":{"Y":{"x":1}}})"}}}},
        {"a re-keyed card's canvas is written back even without a reference to it",
         kProject + card("a", "b", "NULL") + layout(R"({"positions":{},"zoom":2})"), "", 1,
         {{kCards, {"b|b"}}, {kCanvas, {R"({"edges":[],"metadata":{},"positions":{}})"}}}},
        {"UUID positions with no mapped reference: the elements are not looked at",
         kProject + card("zm", "zm", "-3") +
             layout(R"({"positions":{" )" + uuid + R"( ":1,"{)" + uuid + R"(}":2},"metadata":{"elements":[{"type":"card","cardId":-3}]}})"),
         "", 0,
         {{kCanvas, {R"({"positions":{" )" + uuid + R"( ":1,"{)" + uuid + R"(}":2},"metadata":{"elements":[{"type":"card","cardId":-3}]}})"}}}},
        {"without positions a legacy card element maps through every server id",
         kProject + card("zm", "zm", "-3") +
             layout(R"({"positions":{},"metadata":{"elements":[{"type":"card","cardId":-3}]}})"),
         "", 1,
         {{kCanvas, {R"({"edges":[],"metadata":{"elements":[{"cardId":"zm","id":"card-zm","type":"card"}]},"positions":{}})"}}}},
        {"a numeric cardId maps to the card with that server id",
         kProject + card("u17", "u17", "17") +
             layout(R"({"metadata":{"elements":[{"type":"card","cardId":17,"id":"x"}]}})"),
         "", 1,
         {{kCanvas,
           {R"({"edges":[],"metadata":{"elements":[{"cardId":"u17","id":"card-u17","type":"card"}]},"positions":{}})"}}}},
        {"client ids, server ids and stable ids in positions and edges all map to local ids",
         kProject + card("k1", "c1", "NULL") + card("k2", "k2", "5") + card("k3", "k3", "6") +
             layout(R"({"positions":{"k1":1,"5":2},"edges":[{"source_card_id":5,"target_card_id":"{card:6}"}]})"),
         "", 2,
         {{kCards, {"c1|c1", "k2|k2", "k3|k3"}},
          {kCanvas,
           {R"({"edges":[{"source_card_id":"k2","target_card_id":"k3"}],"metadata":{},"positions":{"c1":1,"k2":2}})"}}}},
        // Two cards with one server id are a duplicate group the first pass has not removed yet:
        // which of them survives, and what the canvas names, is that pass's to decide.
        {"two cards of one stable id wait for the duplicate pass",
         kProject + card("a", "a", "42") + card("b", "b", "42") +
             layout(R"({"positions":{"{card:42}":1}})"),
         "", 0, {{kCards, {"a|a", "b|b"}}, {kCanvas, {R"({"positions":{"{card:42}":1}})"}}}},
        {"a stable id held as another card's client id: the client-id update fails",
         kProject + card("a", "a", "42") + card("b", "{card:42}", "NULL", "'gone'") +
             layout(R"({"positions":{"{card:42}":1}})"),
         "UNIQUE constraint failed: cards.client_id", std::nullopt,
         {{kCards, {"a|a", "b|{card:42}"}}}, std::nullopt},
        {"a stable id a card was already re-keyed to stays with it; the canvas follows the server id",
         kProject + card("a", "a", "42") + card("{card:42}", "{card:42}", "NULL") +
             layout(R"({"positions":{"{card:42}":1}})"),
         "", 1,
         {{kCards, {"{card:42}|{card:42}", "a|a"}},
          {kCanvas, {R"({"edges":[],"metadata":{},"positions":{"a":1}})"}}}},
        // A card of its own server id is named by its id, even when that id is also the stable
        // id of another card: taking it for that card would, at the next start, move a reference
        // this start has just pointed at the card with server id 43.
        {"a server card whose id is another card's stable id keeps its references",
         kProject + card("{card:10}", "{card:10}", "43") + card("k", "k", "10") +
             layout(R"({"positions":{"43":1,"k":2},"edges":[{"source_card_id":"{card:10}","target_card_id":"k"}]})"),
         "", 1,
         {{kCards, {"{card:10}|{card:10}", "k|k"}},
          {kCanvas,
           {R"({"edges":[{"source_card_id":"{card:10}","target_card_id":"k"}],"metadata":{},"positions":{"{card:10}":1,"k":2}})"}}}},
        {"a canvas that is not JSON is never written",
         kProject + card("a", "b", "NULL") + layout("{positions: oops"), "", 1,
         {{kCards, {"b|b"}}, {kCanvas, {"{positions: oops"}}}},
        {"a canvas whose bytes are not UTF-8 is never written and the pass goes on",
         kProject + card("a", "b", "NULL") +
             "INSERT INTO layouts(id, client_id, project_id, canvas_json, created_at, updated_at) "
             "VALUES ('l', 'l', 'p', CAST(X'7B22706F736974696F6E73223A7B2261223A22FE227D7D' AS TEXT), "
             "'t', 'u');\n",
         "", 1,
         {{kCards, {"b|b"}},
          {"SELECT hex(canvas_json) FROM layouts", {"7B22706F736974696F6E73223A7B2261223A22FE227D7D"}}}},
        {"a failing canvas write stops the pass and takes its card's re-key with it", R"sql(
CREATE TRIGGER refuse BEFORE UPDATE OF canvas_json ON layouts BEGIN SELECT RAISE(ABORT, 'refused'); END;
)sql" + kProject + card("a", "b", "NULL") + card("c", "d", "NULL") + layout(R"({"positions":{"a":1}})"),
         "refused", std::nullopt,
         {{kCards, {"a|b", "c|d"}}, {kCanvas, {R"({"positions":{"a":1}})"}}}, std::nullopt},
        {"a card named by a canvas too deep to rewrite keeps its id; one it does not name moves",
         kProject + card("a", "b", "NULL") + card("c", "d", "NULL") + layout(deep), "", 1,
         {{kCards, {"a|b", "d|d"}}, {kCanvas, {deep}}}},
        {"a project still to be re-keyed keeps its cards for a later start", R"sql(
INSERT INTO projects(id, client_id, project_name, created_at, updated_at) VALUES ('p', 'q', 'n', 't', 'u');
)sql" + card("a", "b", "NULL") + layout(R"({"positions":{"a":1}})"), "", 0,
         {{kCards, {"a|b"}}, {kCanvas, {R"({"positions":{"a":1}})"}}}},
        // Once q is re-keyed, one start takes the rows in this order: k frees "k" and, "m" being
        // taken, is removed; x takes "k" and frees "x" for y; m moves on. Handled while k waits,
        // x would be removed as taken and m moved before k found it; the canvas would follow
        // client ids about to change. Nothing moves until the project pass got through.
        {"while a project is still to be re-keyed no card moves", R"sql(
INSERT INTO projects(id, client_id, project_name, created_at, updated_at) VALUES ('q', 'r', 'n', 't', 'u');
)sql" + kProject + card("k", "m", "NULL", "NULL", "q") + card("x", "k", "NULL") +
             card("y", "x", "NULL") + card("m", "n", "NULL") + card("s", "s", "42") +
             layout(R"({"positions":{"x":1,"{card:42}":2}})"),
         "", 0,
         {{kCards, {"k|m", "m|n", "s|s", "x|k", "y|x"}},
          {kCanvas, {R"({"positions":{"x":1,"{card:42}":2}})"}}}},
    };
}

// run_case is given the whole pass, so every case goes through the pending checks, the stable-id
// adoption, the re-keying and the canvas rewrite in their real order.
TEST(RekeyCardsToClientId, Cases) {
    for (const auto& c : cases()) {
        testing::run_case(c, rekey_cards_to_client_id);
    }
}

}  // namespace
}  // namespace tarvelle::db
