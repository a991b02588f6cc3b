/*
 * Wraps the SQLite C calls the store uses so that each one returns a Result or Status carrying
 * SQLite's own message. Prepared statements come back owned by Statement, which finalizes them.
 * The column readers check the stored storage class before reading, and column_text adds a UTF-8
 * check on top of the raw-bytes JSON readers it builds on.
 */
#include "db/sqlite_util.h"

#include <string_view>

#include "common/utf8.h"

namespace tarvelle::db {
namespace {

// Names a storage class for error text; any other code is reported as "Blob".
const char* type_name(int type) {
    switch (type) {
        case SQLITE_NULL: return "Null";
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        default: return "Blob";
    }
}

std::string column_name(sqlite3_stmt* stmt, int index) {
    const char* name = sqlite3_column_name(stmt, index);
    return name ? name : "";
}

// For an INTEGER in column 0 named id this gives "Invalid column type Integer at index: 0, name:
// id".
std::string wrong_type(sqlite3_stmt* stmt, int index, int type) {
    return std::string("Invalid column type ") + type_name(type) + " at index: " +
           std::to_string(index) + ", name: " + column_name(stmt, index);
}

}  // namespace

std::string sqlite_error(sqlite3* conn) {
    const char* text = sqlite3_errmsg(conn);
    return text ? text : "unknown SQLite error";
}

// On failure the partial statement is finalized (finalizing null does nothing); on success the
// Statement takes ownership and finalizes it when destroyed.
Result<Statement> prepare(sqlite3* conn, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(conn, sql, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return fail(sqlite_error(conn));
    }
    return Statement(raw);
}

Status bind_text(sqlite3* conn, sqlite3_stmt* stmt, int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as new_uuid_v4()'s result
    // may be bound; the explicit size keeps any NUL bytes.
    if (sqlite3_bind_text(stmt, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        return fail(sqlite_error(conn));
    return {};
}

Status bind_int(sqlite3* conn, sqlite3_stmt* stmt, int index, long long value) {
    if (sqlite3_bind_int64(stmt, index, value) != SQLITE_OK) return fail(sqlite_error(conn));
    return {};
}

Status step_done(sqlite3* conn, sqlite3_stmt* stmt) {
    const int rc = sqlite3_step(stmt);
    // A returned row also counts as success.
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return {};
    return fail(sqlite_error(conn));
}

Result<std::string_view> column_json_view(sqlite3_stmt* stmt, int index) {
    const int type = sqlite3_column_type(stmt, index);
    // The type is checked before any conversion, so SQLite never turns a number into text here.
    if (type != SQLITE_TEXT) return fail(wrong_type(stmt, index, type));
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
    // A zero-length text value may come back as a null pointer; it becomes an empty view, and the
    // length is read after the text so it matches the returned bytes.
    return std::string_view(data ? data : "",
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
}

Result<std::string> column_json_text(sqlite3_stmt* stmt, int index) {
    auto view = column_json_view(stmt, index);
    if (!view) return fail(view.error());
    return std::string(*view);
}

Result<std::string> column_text(sqlite3_stmt* stmt, int index) {
    auto text = column_json_text(stmt, index);
    if (!text) return text;
    // Rejects bytes that are not UTF-8, naming the column as wrong_type does.
    if (!is_valid_utf8(*text))
        return fail("Invalid UTF-8 text at index: " + std::to_string(index) +
                    ", name: " + column_name(stmt, index));
    return text;
}

Result<long long> column_integer(sqlite3_stmt* stmt, int index) {
    const int type = sqlite3_column_type(stmt, index);
    if (type != SQLITE_INTEGER) return fail(wrong_type(stmt, index, type));
    return sqlite3_column_int64(stmt, index);
}

}  // namespace tarvelle::db
