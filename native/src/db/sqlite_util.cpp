#include "db/sqlite_util.h"

#include <string_view>

namespace tarvelle::db {
namespace {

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

std::string wrong_type(sqlite3_stmt* stmt, int index, int type) {
    return std::string("Invalid column type ") + type_name(type) + " at index: " +
           std::to_string(index) + ", name: " + column_name(stmt, index);
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = 0;
        char32_t cp = 0;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > text.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        const char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

}  // namespace

std::string sqlite_error(sqlite3* conn) {
    const char* text = sqlite3_errmsg(conn);
    return text ? text : "unknown SQLite error";
}

Result<Statement> prepare(sqlite3* conn, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(conn, sql, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return fail(sqlite_error(conn));
    }
    return Statement(raw);
}

Status bind_text(sqlite3* conn, sqlite3_stmt* stmt, int index, const std::string& value) {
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
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return {};
    return fail(sqlite_error(conn));
}

Result<std::string_view> column_json_view(sqlite3_stmt* stmt, int index) {
    const int type = sqlite3_column_type(stmt, index);
    if (type != SQLITE_TEXT) return fail(wrong_type(stmt, index, type));
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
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
    if (!valid_utf8(*text))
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
