#include <vector>

#include "common/utf8.h"
#include "db/canvas_refs.h"
#include "db/repair_json.h"
#include "db/repair_passes.h"
#include "db/repair_sql.h"
#include "db/stable_id.h"

namespace tarvelle::db {

namespace {

constexpr char kLiveCanvas[] =
    "SELECT canvas_json FROM layouts WHERE project_id=?1 AND deleted_at IS NULL";

bool is_legacy_ref(std::string_view text) { return !parses_as_uuid(trim_unicode_whitespace(text)); }

// Whether card references still use something other than UUIDs: the names of a non-empty
// `positions`, else the `cardId`s of card elements.
bool holds_legacy_refs(const Json& canvas) {
    if (!canvas.is_object()) return false;
    auto positions = canvas.find("positions");
    if (positions != canvas.end() && positions->is_object() && !positions->empty()) {
        for (const auto& [name, value] : positions->get_ref<const Json::object_t&>())
            if (is_legacy_ref(name)) return true;
        return false;
    }
    auto metadata = canvas.find("metadata");
    if (metadata == canvas.end() || !metadata->is_object()) return false;
    auto elements = metadata->find("elements");
    if (elements == metadata->end() || !elements->is_array()) return false;
    for (const Json& element : *elements) {
        if (!element.is_object()) continue;
        auto type = element.find("type");
        if (type == element.end() || !type->is_string() ||
            type->get_ref<const std::string&>() != "card")
            continue;
        auto card = element.find("cardId");
        if (card == element.end()) continue;
        auto text = card_ref_text(*card);
        if (text && is_legacy_ref(*text)) return true;
    }
    return false;
}

// The first live canvas of a project, nothing when it has none. Caller holds the lock.
Result<std::optional<std::string>> live_canvas(Query& query, const std::string& project_id) {
    TARVELLE_TRY(query.bind(1, project_id));
    auto row = query.next();
    if (!row) return fail(row.error());
    if (!*row) {
        query.reset();
        return std::optional<std::string>();
    }
    auto text = query.json(0);
    query.reset();
    if (!text) return fail(text.error());
    return std::optional<std::string>(std::move(*text));
}

// The (card, stable id) pairs of a project whose stable id names a `positions` member of its
// first live canvas and is not yet its client id. Caller holds the lock.
//
// The canvas is read only when needed: the cards come first, and a canvas text that mentions
// none of their stable ids has no such member. The result, and the error, are those of reading
// the `positions` names first and the cards only when there are some.
Status adoptable_cards(Query& canvas_query, Query& cards, const std::string& project_id,
                       std::vector<std::pair<std::string, std::string>>& pairs) {
    TARVELLE_TRY(canvas_query.bind(1, project_id));
    auto row = canvas_query.next();
    if (!row) return fail(row.error());
    if (!*row) {
        canvas_query.reset();
        return {};
    }
    // The view stays valid while the canvas statement stays on its row.
    auto text = canvas_query.json_view(0);
    if (!text) return fail(text.error());

    std::vector<std::pair<std::string, std::string>> candidates;
    KeySet stable_ids;
    auto read_cards = [&]() -> Status {
        TARVELLE_TRY(cards.bind(1, project_id));
        while (true) {
            auto card = cards.next();
            if (!card) return fail(card.error());
            if (!*card) break;
            auto id = cards.text(0);
            if (!id) return fail(id.error());
            auto client = cards.text(1);
            if (!client) return fail(client.error());
            auto sid = cards.integer(2);
            if (!sid) return fail(sid.error());
            if (*sid <= 0) continue;
            std::string s = stable_id("card", *sid);
            if (*client == s) continue;
            stable_ids.insert(s);
            candidates.emplace_back(std::move(*id), std::move(s));
        }
        return {};
    };
    Status read = read_cards();
    cards.reset();
    if (read && (candidates.empty() || !canvas_may_mention(*text, {}, stable_ids))) {
        canvas_query.reset();
        return {};
    }
    KeySet keys = canvas_positions_keys_of(*text);
    canvas_query.reset();
    if (keys.empty()) return {};
    if (!read) return read;
    for (auto& [card, s] : candidates)
        if (keys.contains(s)) pairs.emplace_back(std::move(card), std::move(s));
    return {};
}

Result<std::vector<std::string>> read_texts(Query& query) {
    std::vector<std::string> out;
    while (true) {
        auto row = query.next();
        if (!row) return fail(row.error());
        if (!*row) break;
        auto text = query.text(0);
        if (!text) return fail(text.error());
        out.push_back(std::move(*text));
    }
    return out;
}

Status adopt_stable_ids(const Db& db) {
    sqlite3* conn = db.connection();
    std::vector<std::string> projects;
    // Declared before the statements, so it is destroyed after them: the statements are
    // finalised under the lock, which every return below holds. Keep this order.
    auto lock = db.lock();
    {
        auto list = Query::make(conn, "SELECT id FROM projects WHERE deleted_at IS NULL");
        if (!list) return fail(list.error());
        auto ids = read_texts(*list);
        if (!ids) return fail(ids.error());
        projects = std::move(*ids);
    }
    if (projects.empty()) return {};
    auto canvas_query = Query::make(conn, kLiveCanvas);
    auto cards = Query::make(conn,
                             "SELECT id, client_id, server_id FROM cards\n"
                             "        WHERE project_id=?1 AND deleted_at IS NULL AND "
                             "server_id IS NOT NULL");
    auto update = Query::make(conn, "UPDATE cards SET client_id=?1 WHERE id=?2");
    auto rekeyed = Query::make(conn, "SELECT 1 FROM cards WHERE id=?1 AND client_id=?1");
    for (auto* q : {&canvas_query, &cards, &update, &rekeyed})
        if (!*q) return fail(q->error());
    lock.unlock();

    for (const std::string& project : projects) {
        lock.lock();
        std::vector<std::pair<std::string, std::string>> pairs;
        TARVELLE_TRY(adoptable_cards(*canvas_query, *cards, project, pairs));
        lock.unlock();
        if (pairs.empty()) continue;
        lock.lock();
        for (const auto& [card, s] : pairs) {
            // A card whose client id was this stable id and that step B already re-keyed to it
            // holds it; the canvas names that card until step C points it at the server card,
            // as it would have in the start that re-keyed it. Taking the id from it would fail
            // at every start.
            TARVELLE_TRY(rekeyed->bind(1, s));
            auto taken = rekeyed->next();
            if (!taken) return fail(taken.error());
            rekeyed->reset();
            if (*taken) continue;
            TARVELLE_TRY(update->bind(1, s));
            TARVELLE_TRY(update->bind(2, card));
            TARVELLE_TRY(update->run());
        }
        lock.unlock();
    }
    lock.lock();  // for the statements' finalisation
    return {};
}

struct Rekey {
    std::string id;
    std::string client_id;
    std::string project_id;
};

Status rekey_cards(const Db& db, std::size_t& count) {
    sqlite3* conn = db.connection();
    std::vector<Rekey> rows;
    {
        auto lock = db.lock();
        auto list = Query::make(conn,
                                "SELECT id, client_id, project_id FROM cards\n"
                                "        WHERE deleted_at IS NULL\n"
                                "        AND client_id IS NOT NULL AND client_id != ''\n"
                                "        AND id != client_id");
        if (!list) return fail(list.error());
        while (true) {
            auto row = list->next();
            if (!row) return fail(row.error());
            if (!*row) break;
            Rekey r;
            for (auto [index, field] : {std::pair{0, &r.id}, std::pair{1, &r.client_id},
                                        std::pair{2, &r.project_id}}) {
                auto text = list->text(index);
                if (!text) return fail(text.error());
                *field = std::move(*text);
            }
            rows.push_back(std::move(r));
        }
    }
    if (rows.empty()) return {};

    // Declared before the statements, so it is destroyed after them: the statements are
    // finalised under the lock, which every return below holds. Keep this order.
    auto lock = db.lock();
    auto exists = Query::make(conn, "SELECT 1 FROM cards WHERE id=?1");
    auto remove = Query::make(conn, "DELETE FROM cards WHERE id=?1");
    auto rekey = Query::make(conn, "UPDATE cards SET id=?1, client_id=?1 WHERE id=?2");
    auto canvas_query = Query::make(conn, kLiveCanvas);
    auto write = Query::make(conn, "UPDATE layouts SET canvas_json=?1 WHERE project_id=?2");
    // A project still to be re-keyed: when it is merged, its canvas is dropped and the one it is
    // merged into must follow its cards' new ids, which only a card handled after the move does.
    auto unmoved = Query::make(conn,
                               "SELECT 1 FROM projects WHERE id=?1 AND client_id IS NOT NULL "
                               "AND client_id != '' AND id != client_id");
    for (auto* q : {&exists, &remove, &rekey, &canvas_query, &write, &unmoved})
        if (!*q) return fail(q->error());
    lock.unlock();

    // The rows of one project that the listing gives one after another land as one unit, with
    // one canvas write: re-keying its cards one commit and one whole canvas rewrite at a time
    // costs the square of the canvas. Rows stay in the listing's order, which decides what a
    // freed or taken id does to the rows after it.
    for (std::size_t first = 0; first < rows.size();) {
        const std::string& project = rows[first].project_id;
        std::size_t last = first;
        while (last < rows.size() && rows[last].project_id == project) ++last;
        lock.lock();
        std::size_t handled = 0;
        // One unit: a card re-keyed or removed while its canvas still names the old id is found
        // by no later start (its id is its client id then, or it is gone).
        TARVELLE_TRY(as_one_unit(conn, [&]() -> Status {
            handled = 0;
            TARVELLE_TRY(unmoved->bind(1, project));
            auto waiting = unmoved->next();
            if (!waiting) return fail(waiting.error());
            unmoved->reset();
            if (*waiting) return {};  // left for a start whose project pass got this far
            // Read before the cards change, which leaves the canvas as it is.
            auto text = live_canvas(*canvas_query, project);
            if (!text) return fail(text.error());
            std::optional<Json> parsed = *text ? parse_json(**text) : std::nullopt;
            std::optional<CanvasRekeys> canvas;
            if (parsed) canvas.emplace(*parsed);
            const bool too_deep = *text && !parsed && too_deep_json(**text);
            for (std::size_t i = first; i < last; ++i) {
                const Rekey& r = rows[i];
                TARVELLE_TRY(exists->bind(1, r.client_id));
                auto taken = exists->next();
                if (!taken) return fail(taken.error());
                exists->reset();
                if (too_deep && canvas_may_mention(**text, IdMap{{r.id, r.client_id}}, {}))
                    continue;  // the card keeps its id while its canvas cannot follow
                if (*taken) {
                    TARVELLE_TRY(remove->bind(1, r.id));
                    TARVELLE_TRY(remove->run());
                } else {
                    TARVELLE_TRY(rekey->bind(1, r.client_id));
                    TARVELLE_TRY(rekey->bind(2, r.id));
                    TARVELLE_TRY(rekey->run());
                }
                ++handled;
                if (canvas) canvas->rename(r.id, r.client_id);
            }
            if (!canvas || handled == 0) return {};
            auto out = compact_json(canvas->canvas());
            if (!out) return fail(out.error());
            TARVELLE_TRY(write->bind(1, *out));
            TARVELLE_TRY(write->bind(2, project));
            return write->run();
        }));
        count += handled;
        lock.unlock();
        first = last;
    }
    lock.lock();  // for the statements' finalisation
    return {};
}

struct Layout {
    std::string id;
    std::string project_id;
    std::string canvas;
};

// Reads (id, server id) rows into `map`, keyed by the server id in decimal and, with
// `with_client_ids`, by client id and stable id too; then the server ids of zero and below, which
// that map leaves out, go in decimal into `low_sids` when given.
//
// With client ids, a key that is the id of a card with a server id of its own is left out: a
// reference by that id names that card, not the one whose stable id or client id it also is.
// Mapped, it would move off the card it names, and a reference this pass has just pointed at
// such a card would move again at the next start.
Status card_ids_map(Query& query, bool with_client_ids, IdMap& map, KeySet* low_sids = nullptr) {
    KeySet server_cards;
    while (true) {
        auto row = query.next();
        if (!row) return fail(row.error());
        if (!*row) break;
        auto id = query.text(0);
        if (!id) return fail(id.error());
        if (!with_client_ids) {
            auto sid = query.integer(1);
            if (!sid) return fail(sid.error());
            map.insert_or_assign(std::to_string(*sid), *id);
            continue;
        }
        auto client = query.text(1);
        if (!client) return fail(client.error());
        auto sid = query.optional_integer(2);
        if (!sid) return fail(sid.error());
        if (!client->empty() && *client != *id) map.insert_or_assign(*client, *id);
        if (*sid && **sid <= 0 && low_sids) low_sids->insert(std::to_string(**sid));
        if (*sid && **sid > 0) {
            map.insert_or_assign(std::to_string(**sid), *id);
            std::string s = stable_id("card", **sid);
            if (s != *id) map.insert_or_assign(std::move(s), *id);
            server_cards.insert(*id);
        }
    }
    query.reset();
    for (const std::string& id : server_cards) {
        auto it = map.find(id);
        if (it != map.end() && it->second != id) map.erase(it);
    }
    return {};
}

Status point_canvases_at_local_ids(const Db& db, std::size_t& count) {
    sqlite3* conn = db.connection();
    std::vector<Layout> layouts;
    // Declared before the statements, so it is destroyed after them: the statements are
    // finalised under the lock, which every return below holds. Keep this order.
    auto lock = db.lock();
    {
        auto list = Query::make(
            conn, "SELECT id, project_id, canvas_json FROM layouts WHERE deleted_at IS NULL");
        if (!list) return fail(list.error());
        while (true) {
            auto row = list->next();
            if (!row) return fail(row.error());
            if (!*row) break;
            Layout l;
            for (auto [index, field] : {std::pair{0, &l.id}, std::pair{1, &l.project_id},
                                        std::pair{2, &l.canvas}}) {
                auto text = index == 2 ? list->json(index) : list->text(index);
                if (!text) return fail(text.error());
                *field = std::move(*text);
            }
            layouts.push_back(std::move(l));
        }
    }
    if (layouts.empty()) return {};
    auto m1_query = Query::make(
        conn, "SELECT id, client_id, server_id FROM cards WHERE project_id=?1 AND deleted_at IS NULL");
    auto m2_query = Query::make(conn,
                                "SELECT id, server_id FROM cards WHERE project_id=?1 AND "
                                "deleted_at IS NULL AND server_id IS NOT NULL");
    auto write = Query::make(conn, "UPDATE layouts SET canvas_json=?1 WHERE id=?2");
    for (auto* q : {&m1_query, &m2_query, &write})
        if (!*q) return fail(q->error());
    lock.unlock();

    for (const Layout& layout : layouts) {
        lock.lock();
        IdMap m1;
        KeySet low_sids;
        TARVELLE_TRY(m1_query->bind(1, layout.project_id));
        TARVELLE_TRY(card_ids_map(*m1_query, true, m1, &low_sids));
        // Both rewrites below need canvas_references_any to find a key of their map: m1's, or
        // m2's, which are the decimal server ids, those above zero keys of m1 as well. A canvas
        // that names none of them stays as stored, and most do at every start: leave it unparsed.
        if (!canvas_may_mention(layout.canvas, m1, low_sids)) {
            lock.unlock();
            continue;
        }
        Json canvas = parse_json(layout.canvas).value_or(Json::object());
        std::optional<Json> rewritten;
        if (canvas_references_any(canvas, m1)) {
            rewritten = rewrite_canvas_card_refs(canvas, m1);
        } else if (holds_legacy_refs(canvas)) {
            IdMap m2;
            TARVELLE_TRY(m2_query->bind(1, layout.project_id));
            TARVELLE_TRY(card_ids_map(*m2_query, false, m2));
            if (canvas_references_any(canvas, m2)) rewritten = rewrite_canvas_card_refs(canvas, m2);
        }
        if (rewritten && !json_equal(*rewritten, canvas)) {
            auto out = compact_json(*rewritten);
            if (!out) return fail(out.error());
            TARVELLE_TRY(write->bind(1, *out));
            TARVELLE_TRY(write->bind(2, layout.id));
            TARVELLE_TRY(write->run());
            ++count;
        }
        lock.unlock();
    }
    lock.lock();  // for the statements' finalisation
    return {};
}

}  // namespace

Result<std::size_t> rekey_cards_to_client_id(const Db& db) {
    std::size_t count = 0;
    {
        // A duplicate group still pending decides which card or project survives, and where the
        // canvas references of the removed copies go: the cards wait for a start whose duplicate
        // pass got through, rather than re-key a card over a copy still to be removed.
        auto lock = db.lock();
        for (const char* table : {"projects", "cards"}) {
            auto pending = duplicates_pending(db.connection(), table);
            if (!pending) return fail(pending.error());
            if (*pending) return count;
        }
        // Likewise while a project is still to be re-keyed: a merged project's canvas is dropped
        // and its cards join another one, so which stable ids are adopted, which client ids are
        // free or taken, and what each canvas names all depend on the move. Handling the other
        // projects' cards first takes the listing out of its order: a card removed as taken
        // whose id a waiting card was to free is gone for good.
        auto unmoved = Query::make(db.connection(),
                                   "SELECT 1 FROM projects WHERE client_id IS NOT NULL "
                                   "AND client_id != '' AND id != client_id LIMIT 1");
        if (!unmoved) return fail(unmoved.error());
        auto waiting = unmoved->next();
        if (!waiting) return fail(waiting.error());
        if (*waiting) return count;
    }
    TARVELLE_TRY(adopt_stable_ids(db));
    TARVELLE_TRY(rekey_cards(db, count));
    TARVELLE_TRY(point_canvases_at_local_ids(db, count));
    return count;
}

}  // namespace tarvelle::db
