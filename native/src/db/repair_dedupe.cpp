#include <string_view>
#include <vector>

#include "db/canvas_refs.h"
#include "db/repair_json.h"
#include "db/repair_passes.h"
#include "db/repair_sql.h"

namespace tarvelle::db {

namespace {

constexpr char kProjectGroups[] =
    "SELECT server_id FROM projects\n"
    "                     WHERE server_id IS NOT NULL\n"
    "                     GROUP BY server_id HAVING COUNT(*) > 1";
constexpr char kDocGroups[] =
    "SELECT server_id FROM docs\n"
    "                     WHERE server_id IS NOT NULL\n"
    "                     GROUP BY server_id HAVING COUNT(*) > 1";
constexpr char kCardGroups[] =
    "SELECT server_id FROM cards\n"
    "                     WHERE server_id IS NOT NULL\n"
    "                     GROUP BY server_id HAVING COUNT(*) > 1";
static_assert(sizeof kProjectGroups - 1 == 139 && sizeof kDocGroups - 1 == 135 &&
              sizeof kCardGroups - 1 == 136);

constexpr char kServerIdIndexes[] =
    "\n            CREATE UNIQUE INDEX IF NOT EXISTS idx_projects_server_id"
    "\n              ON projects(server_id) WHERE server_id IS NOT NULL;"
    "\n            CREATE UNIQUE INDEX IF NOT EXISTS idx_docs_server_id"
    "\n              ON docs(server_id) WHERE server_id IS NOT NULL;"
    "\n            CREATE UNIQUE INDEX IF NOT EXISTS idx_cards_server_id"
    "\n              ON cards(server_id) WHERE server_id IS NOT NULL;"
    "\n            CREATE UNIQUE INDEX IF NOT EXISTS idx_layouts_server_id"
    "\n              ON layouts(server_id) WHERE server_id IS NOT NULL;"
    "\n            ";
static_assert(sizeof kServerIdIndexes - 1 == 537);

struct Group {
    std::string survivor;
    std::vector<std::string> removed;
};

// Reads every duplicated server id, then each one's rows oldest first, before anything changes.
// Caller holds the lock.
Result<std::vector<Group>> list_groups(sqlite3* conn, const char* groups_sql,
                                       const char* members_sql, bool members_have_created_at) {
    std::vector<std::int64_t> server_ids;
    {
        auto groups = Query::make(conn, groups_sql);
        if (!groups) return fail(groups.error());
        while (true) {
            auto row = groups->next();
            if (!row) return fail(row.error());
            if (!*row) break;
            auto sid = groups->integer(0);
            if (!sid) return fail(sid.error());
            server_ids.push_back(*sid);
        }
    }
    std::vector<Group> out;
    if (server_ids.empty()) return out;
    auto members = Query::make(conn, members_sql);
    if (!members) return fail(members.error());
    for (std::int64_t sid : server_ids) {
        TARVELLE_TRY(members->bind(1, sid));
        Group group;
        bool first = true;
        while (true) {
            auto row = members->next();
            if (!row) return fail(row.error());
            if (!*row) break;
            auto id = members->text(0);
            if (!id) return fail(id.error());
            if (members_have_created_at) TARVELLE_TRY(members->text(1));
            if (first) {
                group.survivor = std::move(*id);
                first = false;
            } else {
                group.removed.push_back(std::move(*id));
            }
        }
        members->reset();
        out.push_back(std::move(group));
    }
    return out;
}

Status dedupe_projects(sqlite3* conn, std::size_t& count) {
    auto groups = list_groups(conn, kProjectGroups,
                              "SELECT id, created_at FROM projects WHERE server_id=?1 "
                              "ORDER BY created_at ASC, id ASC",
                              true);
    if (!groups) return fail(groups.error());
    if (groups->empty()) return {};
    auto docs = Query::make(conn, "UPDATE docs SET project_id=?1 WHERE project_id=?2");
    if (!docs) return fail(docs.error());
    auto cards = Query::make(conn, "UPDATE cards SET project_id=?1 WHERE project_id=?2");
    if (!cards) return fail(cards.error());
    // Media files have nowhere else to go, and while one names the project its delete fails
    // under the foreign key at every start: they follow the docs and cards to the survivor.
    auto media = Query::make(conn, "UPDATE media_files SET project_id=?1 WHERE project_id=?2");
    if (!media) return fail(media.error());
    auto layout = Query::make(conn, "DELETE FROM layouts WHERE project_id=?1");
    if (!layout) return fail(layout.error());
    auto project = Query::make(conn, "DELETE FROM projects WHERE id=?1");
    if (!project) return fail(project.error());
    // A group lands whole: a survivor left beside a half-removed copy would be re-keyed by the
    // project pass and could then lose the tie-break to that copy at the next start.
    for (const Group& group : *groups) {
        TARVELLE_TRY(as_one_unit(conn, [&]() -> Status {
            for (const std::string& r : group.removed) {
                for (Query* move : {&*docs, &*cards, &*media}) {
                    TARVELLE_TRY(move->bind(1, group.survivor));
                    TARVELLE_TRY(move->bind(2, r));
                    TARVELLE_TRY(move->run());
                }
                TARVELLE_TRY(layout->bind(1, r));
                TARVELLE_TRY(layout->run());
                TARVELLE_TRY(project->bind(1, r));
                TARVELLE_TRY(project->run());
            }
            return {};
        }));
        count += group.removed.size();
    }
    return {};
}

Status dedupe_docs(sqlite3* conn, std::size_t& count) {
    auto groups = list_groups(
        conn, kDocGroups, "SELECT id FROM docs WHERE server_id=?1 ORDER BY created_at ASC, id ASC",
        false);
    if (!groups) return fail(groups.error());
    if (groups->empty()) return {};
    auto remove = Query::make(conn, "DELETE FROM docs WHERE id=?1");
    if (!remove) return fail(remove.error());
    // Nothing names a doc: a group left half done here waits for the next start harmlessly.
    for (const Group& group : *groups) {
        for (const std::string& r : group.removed) {
            TARVELLE_TRY(remove->bind(1, r));
            TARVELLE_TRY(remove->run());
            ++count;
        }
    }
    return {};
}

Status dedupe_cards(sqlite3* conn, std::size_t& count) {
    auto groups = list_groups(
        conn, kCardGroups,
        "SELECT id FROM cards WHERE server_id=?1 ORDER BY created_at ASC, id ASC", false);
    if (!groups) return fail(groups.error());
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const Group& group : *groups)
        for (const std::string& r : group.removed) pairs.emplace_back(r, group.survivor);
    if (pairs.empty()) return {};

    auto listed = read_text_pairs<std::pair<std::string, std::string>>(
        conn, "SELECT id, canvas_json FROM layouts", Second::Json);
    if (!listed) return fail(listed.error());
    auto layouts = std::move(*listed);

    IdMap map;
    map.reserve(pairs.size());
    for (const auto& [removed, survivor] : pairs) map.insert_or_assign(removed, survivor);
    // A canvas too deep to rewrite would go on naming a removed card: such a card stays, and so
    // does its server id's group, until that canvas changes.
    KeySet kept;
    for (const auto& [id, text] : layouts) {
        if (!too_deep_json(text) || !canvas_may_mention(text, map, {})) continue;
        for (const auto& [removed, survivor] : pairs)
            if (canvas_may_mention(text, IdMap{{removed, survivor}}, {})) kept.insert(removed);
    }
    if (!kept.empty()) {
        std::erase_if(pairs, [&](const auto& pair) { return kept.contains(pair.first); });
        for (const auto& removed : kept) map.erase(removed);
        if (pairs.empty()) return {};
    }
    auto write = Query::make(conn, "UPDATE layouts SET canvas_json=?1 WHERE id=?2");
    if (!write) return fail(write.error());
    auto remove = Query::make(conn, "DELETE FROM cards WHERE id=?1");
    if (!remove) return fail(remove.error());
    // The canvases and the removals land together: a canvas pointed at the survivors while a
    // copy it named is still there, or a copy gone while a canvas names it, would leave the
    // card pass working on a group half done.
    TARVELLE_TRY(as_one_unit(conn, [&]() -> Status {
        for (const auto& [id, text] : layouts) {
            auto canvas = parse_json(text);
            if (!canvas) continue;
            Json rewritten = rewrite_canvas_card_refs(*canvas, map);
            if (json_equal(rewritten, *canvas)) continue;
            auto out = compact_json(rewritten);
            if (!out) return fail(out.error());
            TARVELLE_TRY(write->bind(1, *out));
            TARVELLE_TRY(write->bind(2, id));
            TARVELLE_TRY(write->run());
        }
        for (const auto& [removed, survivor] : pairs) {
            TARVELLE_TRY(remove->bind(1, removed));
            TARVELLE_TRY(remove->run());
        }
        return {};
    }));
    count += pairs.size();
    return {};
}

}  // namespace

Result<std::size_t> dedupe_by_server_id(const Db& db) {
    std::size_t count = 0;
    for (auto stage : {dedupe_projects, dedupe_docs, dedupe_cards}) {
        auto lock = db.lock();
        TARVELLE_TRY(stage(db.connection(), count));
    }
    auto lock = db.lock();
    // A failing index (duplicate layout server ids, say) only leaves it and those after it
    // missing until a later start.
    (void)exec_batch(db.connection(), kServerIdIndexes);
    return count;
}

}  // namespace tarvelle::db
