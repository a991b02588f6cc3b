/*
 * Wraps one prepared SQLite statement so the repair passes can bind, step and read it row after
 * row, and adds helpers for statement batches, a duplicate server-id probe and a transaction
 * wrapper. A Query records in fresh_ whether it has been stepped since its last reset. bind resets
 * only when needed, next clears the flag, and run steps once and then resets, so one statement can
 * run again with new bindings. The column readers pass through to the store's strict readers and
 * read the row that the last next answered true for.
 */
#include "db/repair_sql.h"

namespace tarvelle::db {

Result<Query> Query::make(sqlite3* conn, const char* sql) {
    auto stmt = prepare(conn, sql);
    if (!stmt) return fail(stmt.error());
    return Query(conn, std::move(*stmt));
}

// Skips sqlite3_reset when nothing has stepped since the last one, so several binds before a step
// reset once. A reset keeps earlier bindings, so a parameter that is not bound again keeps its
// value.
void Query::reset() {
    if (!fresh_) {
        sqlite3_reset(stmt_.get());
        fresh_ = true;
    }
}

// Resets first because SQLite refuses to bind on a statement that has been stepped and not reset.
Status Query::bind(int index, const std::string& text) {
    reset();
    return bind_text(conn_, stmt_.get(), index, text);
}

Status Query::bind(int index, std::int64_t value) {
    reset();
    return bind_int(conn_, stmt_.get(), index, value);
}

Result<bool> Query::next() {
    // Cleared before the step, so even a failed step is reset at the next bind or run.
    fresh_ = false;
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(sqlite_error(conn_));
}

// Steps once whether or not a row comes back. It resets only on success; after a failure fresh_
// stays false, so the next bind resets.
Status Query::run() {
    auto row = next();
    if (!row) return fail(row.error());
    reset();
    return {};
}

Result<std::string> Query::text(int column) const { return column_text(stmt_.get(), column); }

Result<std::string> Query::json(int column) const { return column_json_text(stmt_.get(), column); }

Result<std::string_view> Query::json_view(int column) const {
    return column_json_view(stmt_.get(), column);
}

Result<std::int64_t> Query::integer(int column) const {
    auto value = column_integer(stmt_.get(), column);
    if (!value) return fail(value.error());
    return static_cast<std::int64_t>(*value);
}

// A NULL column is caught by its type and answered as nullopt without calling integer.
Result<std::optional<std::int64_t>> Query::optional_integer(int column) const {
    if (sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL) return std::nullopt;
    auto value = integer(column);
    if (!value) return fail(value.error());
    return std::optional<std::int64_t>(*value);
}

// Prefers the message from sqlite3_exec and falls back to the connection's error text when there
// is none.
Status exec_batch(sqlite3* conn, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(conn, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite_error(conn);
        sqlite3_free(message);
        return fail(text);
    }
    return {};
}

// The table name is pasted into the SQL, because identifiers cannot be bound. For "cards" the
// probe looks for idx_cards_server_id, and when it is found no scan runs. LIMIT 1 stops at the
// first group with a count above 1.
Result<bool> duplicates_pending(sqlite3* conn, const std::string& table) {
    auto index = Query::make(conn, "SELECT 1 FROM sqlite_master WHERE type='index' AND name=?1");
    if (!index) return fail(index.error());
    TARVELLE_TRY(index->bind(1, "idx_" + table + "_server_id"));
    auto indexed = index->next();
    if (!indexed) return fail(indexed.error());
    if (*indexed) return false;
    const std::string sql = "SELECT 1 FROM " + table +
                            " WHERE server_id IS NOT NULL GROUP BY server_id HAVING COUNT(*) > 1 "
                            "LIMIT 1";
    auto groups = Query::make(conn, sql.c_str());
    if (!groups) return fail(groups.error());
    return groups->next();
}

Status as_one_unit(sqlite3* conn, const std::function<Status()>& body) {
    // IMMEDIATE takes the write lock at once: a transaction that reads first and then needs the
    // lock another connection holds would fail at once rather than wait the busy time-out.
    TARVELLE_TRY(exec_batch(conn, "BEGIN IMMEDIATE"));
    Status done = body();
    // COMMIT runs only when body succeeded, and its failure becomes the answer.
    if (done) done = exec_batch(conn, "COMMIT");
    // A failed statement or COMMIT may have ended the transaction already.
    if (!done && !sqlite3_get_autocommit(conn)) (void)exec_batch(conn, "ROLLBACK");
    return done;
}

}  // namespace tarvelle::db
