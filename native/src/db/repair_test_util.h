#pragma once
// Store fixtures for the repair-pass tests: an in-memory store with the full schema, a fixture
// script on top, and the rows read back as "a|b|NULL" texts.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/stable_id.h"
#include "db/store.h"

namespace tarvelle::db::testing {

// "{card:42}" and "{webfile:-1}" in a fixture or an expected row stand for those stable ids.
inline std::string expand(std::string text) {
    static const std::regex token(R"(\{(card|webfile):(-?[0-9]+)\})");
    std::string out;
    auto begin = std::sregex_iterator(text.begin(), text.end(), token);
    std::size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        out += text.substr(last, it->position() - last);
        out += stable_id((*it)[1].str(), std::stoll((*it)[2].str()));
        last = it->position() + it->length();
    }
    return out + text.substr(last);
}

inline void exec(sqlite3* conn, const std::string& sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &message);
    std::string text = message ? message : "";
    sqlite3_free(message);
    ASSERT_EQ(rc, SQLITE_OK) << text << "\nin: " << sql;
}

inline std::shared_ptr<Db> open_store(const std::string& fixture) {
    sqlite3* conn = nullptr;
    EXPECT_EQ(sqlite3_open_v2(":memory:", &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    auto db = std::make_shared<Db>(conn);
    sqlite3_extended_result_codes(conn, 1);
    exec(conn, "PRAGMA foreign_keys = ON;");
    exec(conn, std::string(kSchemaSql));
    exec(conn, expand(fixture));
    return db;
}

inline std::vector<std::string> rows(const Db& db, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.connection(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db.connection()) << "\nin: " << sql;
        return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            if (i) row += '|';
            const unsigned char* text = sqlite3_column_text(stmt, i);
            row += text ? reinterpret_cast<const char*>(text) : "NULL";
        }
        out.push_back(row);
    }
    sqlite3_finalize(stmt);
    return out;
}

// Every row of every content table and the index list, to show that a run changed nothing.
inline std::vector<std::string> snapshot(const Db& db) {
    std::vector<std::string> out;
    for (const char* table : {"projects", "docs", "cards", "layouts", "media_files"}) {
        for (auto& row : rows(db, std::string("SELECT * FROM ") + table + " ORDER BY rowid"))
            out.push_back(std::string(table) + ": " + row);
    }
    for (auto& row : rows(db, "SELECT name FROM sqlite_master WHERE type='index' ORDER BY name"))
        out.push_back("index: " + row);
    return out;
}

struct Check {
    std::string sql;
    std::vector<std::string> rows;
};

// One row of a pass's table of cases.
struct PassCase {
    const char* name;
    std::string fixture;
    std::string error;  // empty: success
    std::optional<std::size_t> count;
    std::vector<Check> checks;
    std::optional<std::size_t> second_count = 0;  // nullopt: no second run
};

// Runs a pass over the fixture, checks its answer and the rows after it, then runs it again
// and checks that the second start changes nothing.
template <class Pass>
void run_case(const PassCase& c, Pass pass) {
    SCOPED_TRACE(c.name);
    [[maybe_unused]] const auto& [name, fixture, error, count, checks, second_count] = c;
    auto db = open_store(fixture);
    auto result = pass(*db);
    if (error.empty()) {
        ASSERT_TRUE(result.has_value()) << result.error();
        if (count) EXPECT_EQ(*result, *count);
    } else {
        ASSERT_FALSE(result.has_value()) << "answered " << *result;
        EXPECT_EQ(result.error(), error);
    }
    for (const Check& check : checks) {
        std::vector<std::string> expected;
        for (const auto& row : check.rows) expected.push_back(expand(row));
        EXPECT_EQ(rows(*db, check.sql), expected) << check.sql;
    }
    if (!second_count) return;
    auto before = snapshot(*db);
    auto again = pass(*db);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, *second_count) << "second run";
    EXPECT_EQ(snapshot(*db), before) << "second run";
}

}  // namespace tarvelle::db::testing
