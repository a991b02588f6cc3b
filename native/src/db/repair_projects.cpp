#include <vector>

#include "db/repair_passes.h"
#include "db/repair_sql.h"

namespace tarvelle::db {

namespace {

constexpr char kCandidates[] =
    "SELECT id, client_id FROM projects\n"
    "                     WHERE client_id IS NOT NULL AND client_id != '' AND id != client_id";
static_assert(sizeof kCandidates - 1 == 123);

struct Candidate {
    std::string id;
    std::string client_id;
};

Result<std::vector<Candidate>> list_candidates(sqlite3* conn) {
    return read_text_pairs<Candidate>(conn, kCandidates);
}

Status run_with(sqlite3* conn, const char* sql, const std::string& a) {
    auto q = Query::make(conn, sql);
    if (!q) return fail(q.error());
    TARVELLE_TRY(q->bind(1, a));
    return q->run();
}

Status run_with(sqlite3* conn, const char* sql, const std::string& a, const std::string& b) {
    auto q = Query::make(conn, sql);
    if (!q) return fail(q.error());
    TARVELLE_TRY(q->bind(1, a));
    TARVELLE_TRY(q->bind(2, b));
    return q->run();
}

// Enforcement is off while this runs: the project's rows move before or after the project row
// itself. Media files move with their project so that no row is left naming an id that is gone.
// Runs as one unit: once the project row has its new id the next start no longer lists it, so
// a stop half-way would leave its rows naming the old id for good.
Status move_project(sqlite3* conn, const std::string& p, const std::string& c) {
    auto probe = Query::make(conn, "SELECT 1 FROM projects WHERE id=?1");
    if (!probe) return fail(probe.error());
    TARVELLE_TRY(probe->bind(1, c));
    auto exists = probe->next();
    if (!exists) return fail(exists.error());
    probe->reset();

    if (*exists) {
        TARVELLE_TRY(run_with(conn, "UPDATE docs SET project_id=?1 WHERE project_id=?2", c, p));
        TARVELLE_TRY(run_with(conn, "UPDATE cards SET project_id=?1 WHERE project_id=?2", c, p));
        TARVELLE_TRY(
            run_with(conn, "UPDATE media_files SET project_id=?1 WHERE project_id=?2", c, p));
        TARVELLE_TRY(run_with(conn, "DELETE FROM layouts WHERE project_id=?1", p));
        TARVELLE_TRY(run_with(conn, "DELETE FROM projects WHERE id=?1", p));
    } else {
        TARVELLE_TRY(run_with(conn, "UPDATE projects SET id=?1, client_id=?1 WHERE id=?2", c, p));
        TARVELLE_TRY(run_with(conn, "UPDATE docs SET project_id=?1 WHERE project_id=?2", c, p));
        TARVELLE_TRY(run_with(conn, "UPDATE cards SET project_id=?1 WHERE project_id=?2", c, p));
        TARVELLE_TRY(run_with(conn, "UPDATE layouts SET project_id=?1 WHERE project_id=?2", c, p));
        TARVELLE_TRY(
            run_with(conn, "UPDATE media_files SET project_id=?1 WHERE project_id=?2", c, p));
    }
    return {};
}

}  // namespace

Result<std::size_t> rekey_projects_to_client_id(const Db& db) {
    std::vector<Candidate> candidates;
    {
        auto lock = db.lock();
        // While two projects share a server id, which of them survives depends on ids this pass
        // would change: the projects wait for a start whose duplicate pass got through.
        auto pending = duplicates_pending(db.connection(), "projects");
        if (!pending) return fail(pending.error());
        if (*pending) return 0;
        auto listed = list_candidates(db.connection());
        if (!listed) return fail(listed.error());
        candidates = std::move(*listed);
    }
    for (const Candidate& candidate : candidates) {
        if (candidate.client_id.empty() || candidate.client_id == candidate.id) continue;
        auto lock = db.lock();
        sqlite3* conn = db.connection();
        TARVELLE_TRY(exec_batch(conn, "PRAGMA foreign_keys = OFF;"));
        Status moved = as_one_unit(
            conn, [&] { return move_project(conn, candidate.id, candidate.client_id); });
        (void)exec_batch(conn, "PRAGMA foreign_keys = ON;");
        if (!moved) return fail(moved.error());
    }
    return candidates.size();
}

}  // namespace tarvelle::db
