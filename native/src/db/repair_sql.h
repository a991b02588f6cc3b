#pragma once
// A prepared statement that the repair passes reuse row after row, over the store's strict
// column readers. The caller holds the store's lock while it uses one.
#include <cstdint>
#include <optional>
#include <string>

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
    Result<std::int64_t> integer(int column) const;
    // NULL allowed.
    Result<std::optional<std::int64_t>> optional_integer(int column) const;

private:
    Query(sqlite3* conn, Statement stmt) : conn_(conn), stmt_(std::move(stmt)) {}
    sqlite3* conn_;
    Statement stmt_;
    bool fresh_ = true;
};

// A statement batch: runs its statements in order and stops at the first failure.
Status exec_batch(sqlite3* conn, const char* sql);

}  // namespace tarvelle::db

// Ends the enclosing function with the error of a failed Status or Result.
#define TARVELLE_TRY(expr)                                          \
    do {                                                            \
        if (auto tarvelle_try_ = (expr); !tarvelle_try_)            \
            return ::tarvelle::fail(std::move(tarvelle_try_).error()); \
    } while (0)
