#pragma once
// A prepared statement that the repair passes reuse row after row, over the store's strict
// column readers. The caller holds the store's lock while it uses one.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/sqlite_util.h"

namespace tarvelle::db {

class Query {
public:
    static Result<Query> make(sqlite3* conn, const char* sql);

    // Starts the statement over with new parameters.
    Status bind(int index, const std::string& text);
    Status bind(int index, std::int64_t value);
    void reset();

    // true with a row to read, false at the end.
    Result<bool> next();
    // Runs a statement that answers no rows, from its start.
    Status run();

    Result<std::string> text(int column) const;
    // JSON text: the stored bytes, not checked for UTF-8 (see column_json_text).
    Result<std::string> json(int column) const;
    // The same in place, valid until the next step or reset.
    Result<std::string_view> json_view(int column) const;
    Result<std::int64_t> integer(int column) const;
    // NULL allowed.
    Result<std::optional<std::int64_t>> optional_integer(int column) const;

private:
    Query(sqlite3* conn, Statement stmt) : conn_(conn), stmt_(std::move(stmt)) {}
    sqlite3* conn_;
    Statement stmt_;
    bool fresh_ = true;
};

enum class Second { Text, Json };

// Reads every row of a two-text-column listing into T{first, second}, to its end.
template <class T>
Result<std::vector<T>> read_text_pairs(sqlite3* conn, const char* sql,
                                       Second second_kind = Second::Text) {
    auto list = Query::make(conn, sql);
    if (!list) return fail(list.error());
    std::vector<T> rows;
    while (true) {
        auto row = list->next();
        if (!row) return fail(row.error());
        if (!*row) break;
        auto first = list->text(0);
        if (!first) return fail(first.error());
        auto second = second_kind == Second::Json ? list->json(1) : list->text(1);
        if (!second) return fail(second.error());
        rows.push_back(T{std::move(*first), std::move(*second)});
    }
    return rows;
}

// A statement batch: runs its statements in order and stops at the first failure.
Status exec_batch(sqlite3* conn, const char* sql);

// Whether `table` (projects, docs or cards) still holds two rows of one server id, that is, a
// duplicate group the duplicate pass has not finished. Its unique index rules that out, so once
// the index exists nothing is scanned.
Result<bool> duplicates_pending(sqlite3* conn, const std::string& table);

// Runs `body` as one unit of work that lands whole or not at all: a transaction that commits
// when `body` succeeds and is rolled back when it fails. Answers body's error, else that of
// starting or committing the transaction. Not for PRAGMA foreign_keys, which does nothing
// inside a transaction.
Status as_one_unit(sqlite3* conn, const std::function<Status()>& body);

}  // namespace tarvelle::db

// Ends the enclosing function with the error of a failed Status or Result.
#define TARVELLE_TRY(expr)                                          \
    do {                                                            \
        if (auto tarvelle_try_ = (expr); !tarvelle_try_)            \
            return ::tarvelle::fail(std::move(tarvelle_try_).error()); \
    } while (0)
