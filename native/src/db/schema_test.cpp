#include "db/schema.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvelle::db {
namespace {

std::vector<std::string> names(sqlite3* conn, const char* type) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    const std::string sql =
        std::string("SELECT name FROM sqlite_master WHERE type='") + type + "' AND name NOT LIKE 'sqlite_%' ORDER BY name";
    sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return out;
}

TEST(Schema, CreatesEveryTableAndTheMediaIndexAndRunsAgainUnchanged) {
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &conn), SQLITE_OK);
    const std::string sql(kSchemaSql);
    for (int round = 0; round < 2; ++round)
        ASSERT_EQ(sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(conn);
    auto tables = names(conn, "table");
    EXPECT_EQ(tables, (std::vector<std::string>{"agent_custom_models", "cards", "docs", "layouts",
                                                 "local_user", "media_files", "meta", "projects",
                                                 "sync_state", "sync_tokens"}));
    EXPECT_EQ(names(conn, "index"), std::vector<std::string>{"idx_media_files_server_id"});
    sqlite3_close(conn);
}

}  // namespace
}  // namespace tarvelle::db
