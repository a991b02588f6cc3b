#pragma once
// Small helpers over the SQLite C interface shared by the store functions and the setup step.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarvelle::db {

struct StatementDeleter {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// SQLite's own text for the connection's last failure.
std::string sqlite_error(sqlite3* conn);

Result<Statement> prepare(sqlite3* conn, const char* sql);
Status bind_text(sqlite3* conn, sqlite3_stmt* stmt, int index, const std::string& value);
Status bind_int(sqlite3* conn, sqlite3_stmt* stmt, int index, long long value);
// Runs a statement that answers no rows.
Status step_done(sqlite3* conn, sqlite3_stmt* stmt);

// Column readers that refuse a stored value of another type, in the words
// "Invalid column type Real at index: 1, name: display_name".
Result<std::string> column_text(sqlite3_stmt* stmt, int index);
Result<long long> column_integer(sqlite3_stmt* stmt, int index);
// A text column with its bytes as stored, UTF-8 or not: for JSON columns, where bytes that are
// not UTF-8 make text that is not JSON, which a reader skips, rather than a read error.
Result<std::string> column_json_text(sqlite3_stmt* stmt, int index);
// The same bytes in place, valid until the statement steps or resets.
Result<std::string_view> column_json_view(sqlite3_stmt* stmt, int index);

}  // namespace tarvelle::db
