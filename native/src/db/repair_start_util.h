#pragma once
// Test support for starts that stop half-way: one start over a store folder as the setup step runs
// it, stopped at its K-th commit (the process killed there, or the commit refused), and the
// store's state read back for comparison with an uninterrupted start.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/repair_json.h"
#include "db/repair_test_util.h"
#include "db/setup.h"
#include "db/test_store.h"

namespace tarvelle::db::testing {

namespace fs = std::filesystem;

// The exit code of a child process killed at its commit.
inline constexpr int kStoppedCode = 86;

// Counts the commits of a start and, at commit `at` (counted from 1), stops it there: the
// process ends before the commit lands, the commit is refused and the statement fails, or a
// second connection holds a read transaction until the commit has waited out the busy time-out.
// With `statements`, each commit appends the statement that led to it.
struct Stop {
    enum Kind { None, Kill, Refuse, Busy } kind = None;
    int at = 0;
    int seen = 0;
    std::vector<std::string>* statements = nullptr;
    std::string last;  // the last statement run, with its parameters
    sqlite3* self = nullptr;
    sqlite3* reader = nullptr;
    bool read_taken = false;
};

inline int on_commit(void* data) {
    auto* stop = static_cast<Stop*>(data);
    if (stop->statements) stop->statements->push_back(stop->last);
    if (++stop->seen != stop->at) return 0;
    if (stop->kind == Stop::Kill) ::_exit(kStoppedCode);
    return stop->kind == Stop::Refuse ? 1 : 0;
}

inline void end_read(Stop& stop) {
    if (!stop.reader) return;
    sqlite3_exec(stop.reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(stop.reader);
    stop.reader = nullptr;
}

// Waiting out the store's 5 s once per run would only make the test slow: give up at once.
inline int on_busy(void* data, int) {
    end_read(*static_cast<Stop*>(data));
    return 0;
}

// Busy: the reader comes in as the first statement after commit at-1 starts (a commit holds the
// store's lock by the time its hook runs, so no reader gets in there) and stays until the next
// commit gives up waiting: a busy commit is not counted.
inline void hold_reader(Stop& stop) {
    // Set at every statement while the reader waits, as the start sets its own time-out too.
    if (stop.reader) sqlite3_busy_handler(stop.self, on_busy, &stop);
    if (stop.seen != stop.at - 1 || stop.read_taken) return;
    stop.read_taken = true;
    sqlite3_busy_handler(stop.self, on_busy, &stop);
    sqlite3_open_v2(sqlite3_db_filename(stop.self, "main"), &stop.reader, SQLITE_OPEN_READWRITE,
                    nullptr);
    sqlite3_exec(stop.reader, "BEGIN; SELECT count(*) FROM cards;", nullptr, nullptr, nullptr);
}

// Keeps the last statement other than the end of a transaction, so that a unit's commit is named
// by the last statement inside it.
inline void name_statement(Stop& stop, sqlite3_stmt* statement) {
    char* sql = sqlite3_expanded_sql(statement);
    if (!sql) return;
    std::string text = sql;
    sqlite3_free(sql);
    if (!text.starts_with("COMMIT") && !text.starts_with("BEGIN") && !text.starts_with("--"))
        stop.last = std::move(text);
}

inline int on_statement(unsigned, void* data, void* statement, void*) {
    auto* stop = static_cast<Stop*>(data);
    if (stop->statements) name_statement(*stop, static_cast<sqlite3_stmt*>(statement));
    if (stop->kind == Stop::Busy) hold_reader(*stop);
    return 0;
}

// The media pass's clock in every start of these tests, so that two starts write the same rows.
inline std::string fixed_now() {
    return "2026-01-02T03:04:05+00:00";
}

// One start over the store in `dir` as the setup step makes it: open, the local user, the repair
// passes. Answers the number of commits the repair made.
inline int start(const fs::path& dir, Stop stop = {}) {
    auto db = init_db_at(dir);
    if (!db) ADD_FAILURE() << db.error();
    if (!db) return 0;
    (void)ensure_local_user(**db);
    {
        auto lock = (*db)->lock();
        stop.self = (*db)->connection();
        sqlite3_exec(stop.self, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
        sqlite3_commit_hook(stop.self, on_commit, &stop);
        if (stop.statements || stop.kind == Stop::Busy)
            sqlite3_trace_v2(stop.self, SQLITE_TRACE_STMT, on_statement, &stop);
    }
    repair_store(**db, fixed_now);
    auto lock = (*db)->lock();
    sqlite3_commit_hook((*db)->connection(), nullptr, nullptr);
    sqlite3_trace_v2((*db)->connection(), 0, nullptr, nullptr);
    end_read(stop);
    return stop.seen;
}

// The store's content rows, its indexes and what the foreign-key check reports.
inline std::vector<std::string> store_state(const fs::path& dir) {
    auto db = init_db_at(dir);
    if (!db) ADD_FAILURE() << db.error();
    if (!db) return {};
    auto out = snapshot(**db);
    for (auto& row : rows(**db, "PRAGMA foreign_key_check")) out.push_back("fk: " + row);
    return out;
}

// The content rows and what the foreign-key check reports, in a form that two stores with the
// same content share whatever order their rows were written in and however their JSON is
// written: rows sorted, the JSON columns compact with their members sorted (text that is not
// JSON as it is). The indexes are left out: one that a start could not create (duplicate layout
// server ids, say) is made by a later start, which changes no row.
inline std::vector<std::string> canonical_state(const fs::path& dir) {
    auto db = init_db_at(dir);
    if (!db) ADD_FAILURE() << db.error();
    if (!db) return {};
    sqlite3* conn = (*db)->connection();
    std::vector<std::string> out;
    for (const char* table : {"projects", "docs", "cards", "layouts", "media_files"}) {
        std::vector<std::string> got;
        sqlite3_stmt* stmt = nullptr;
        std::string sql = std::string("SELECT * FROM ") + table;
        if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(conn) << "\nin: " << sql;
            return out;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row = std::string(table) + ":";
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                std::string_view name = sqlite3_column_name(stmt, i);
                const unsigned char* text = sqlite3_column_text(stmt, i);
                std::string value = text ? reinterpret_cast<const char*>(text) : "NULL";
                if (text && (name == "payload_json" || name == "canvas_json")) {
                    auto parsed = parse_json(value);
                    auto compact = parsed ? compact_json(*parsed) : Result<std::string>(value);
                    if (compact) value = *compact;
                }
                row += (i ? "|" : " ") + value;
            }
            got.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        std::sort(got.begin(), got.end());
        out.insert(out.end(), got.begin(), got.end());
    }
    for (auto& row : rows(**db, "PRAGMA foreign_key_check")) out.push_back("fk: " + row);
    return out;
}

// The rows only one of the two states holds, "-" for the expected one, "+" for the other.
inline std::string difference(const std::vector<std::string>& expected,
                              const std::vector<std::string>& got) {
    std::string out;
    for (const auto& row : expected)
        if (std::find(got.begin(), got.end(), row) == got.end()) out += "\n  - " + row;
    for (const auto& row : got)
        if (std::find(expected.begin(), expected.end(), row) == expected.end())
            out += "\n  + " + row;
    return out.empty() ? "\n  (same rows, another order)" : out;
}

// The store file with the journal a killed start may have left beside it, which the next open
// rolls back.
inline void copy_store(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const std::string name = std::string(kDatabaseFileName) + suffix;
        if (fs::exists(from / name)) fs::copy_file(from / name, to / name);
    }
}

}  // namespace tarvelle::db::testing
