#include "db/schema.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "db/setup.h"
#include "db/test_store.h"
#include "shell/fake_shell.h"

namespace tarvelle::db {
namespace {

// Answers the first column of each result row as text. When a statement fails to prepare, it
// records a test failure and answers empty, so the comparison that follows fails as well.
std::vector<std::string> rows(sqlite3* conn, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(conn) << "\nin: " << sql;
        return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW)
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return out;
}

// One table's shape as SQLite reports it: a line per column in its declared order, then its
// foreign keys, then its indexes in name order.
std::vector<std::string> shape(sqlite3* conn, const std::string& table) {
    const std::string t = "'" + table + "'";
    // notnull is double-quoted because it is an SQL keyword, as are unique, from and table below.
    // dflt_value is the default's SQL text with its quotes, which gives "role TEXT NOT NULL
    // DEFAULT 'owner'". table_xinfo also lists hidden columns, so these are marked.
    auto out = rows(conn,
                    "SELECT name || ' ' || type || IIF(\"notnull\", ' NOT NULL', '') || "
                    "IIF(pk, ' PRIMARY KEY', '') || IFNULL(' DEFAULT ' || dflt_value, '') || "
                    "IIF(hidden, ' hidden', '') FROM pragma_table_xinfo(" + t + ") ORDER BY cid");
    // Origin 'c' marks an index made by CREATE INDEX, which is shown by name. Indexes from a
    // primary key or UNIQUE constraint show their origin ('pk' or 'u') in place of their generated
    // autoindex name. Lines sort by their own text, which is why media_files lists "index
    // idx_media_files_server_id" before "index pk".
    auto indexes = rows(
        conn,
        "SELECT 'index ' || IIF(origin = 'c', name, origin) || IIF(\"unique\", ' UNIQUE', '') || "
        "' (' || (SELECT group_concat(name, ', ') FROM pragma_index_info(l.name)) || ')' || "
        "IIF(partial, ' partial', '') AS line FROM pragma_index_list(" + t + ") l ORDER BY line");
    auto keys = rows(conn, "SELECT 'foreign key ' || \"from\" || ' -> ' || \"table\" || '(' || \"to\" "
                           "|| ')' FROM pragma_foreign_key_list(" + t + ")");
    out.insert(out.end(), keys.begin(), keys.end());
    // Columns first, then foreign keys, then indexes: the order the expected lists in kShapes
    // follow.
    out.insert(out.end(), indexes.begin(), indexes.end());
    return out;
}

// schema holds the lines after the batch alone. after_start holds the index lines that a start
// adds on top of them.
struct TableShape {
    std::string table;
    std::vector<std::string> schema;      // after the schema batch
    std::vector<std::string> after_start;  // indexes a start adds
};

// A UNIQUE column shows no keyword on its own line; it appears as an "index u" line. sync_tokens
// and agent_custom_models have INTEGER PRIMARY KEY, which is the rowid and has no index, so they
// have no index lines. The CHECK on sync_tokens shows nowhere here and is tested in
// expect_constraints.
const std::vector<TableShape> kShapes = {
    {"meta", {"key TEXT PRIMARY KEY", "value TEXT NOT NULL", "index pk UNIQUE (key)"}, {}},
    {"local_user",
     {"id TEXT PRIMARY KEY", "display_name TEXT NOT NULL", "handle TEXT NOT NULL",
      "email TEXT NOT NULL DEFAULT ''", "phone_number TEXT NOT NULL DEFAULT ''",
      "avatar_url TEXT NOT NULL DEFAULT ''", "sub TEXT NOT NULL DEFAULT ''",
      "cloud_linked INTEGER NOT NULL DEFAULT 0", "sync_enabled INTEGER NOT NULL DEFAULT 0",
      "updated_at TEXT NOT NULL", "index pk UNIQUE (id)"},
     {}},
    {"projects",
     {"id TEXT PRIMARY KEY", "client_id TEXT NOT NULL", "server_id INTEGER",
      "project_name TEXT NOT NULL", "role TEXT NOT NULL DEFAULT 'owner'",
      "revision_count INTEGER NOT NULL DEFAULT 0", "dirty INTEGER NOT NULL DEFAULT 1",
      "deleted_at TEXT", "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL",
      "index pk UNIQUE (id)", "index u UNIQUE (client_id)"},
     {"index idx_projects_server_id UNIQUE (server_id) partial",
      "index idx_projects_server_id_created_at (server_id, created_at, id)"}},
    {"docs",
     {"id TEXT PRIMARY KEY", "client_id TEXT NOT NULL", "server_id INTEGER",
      "project_id TEXT NOT NULL", "title TEXT NOT NULL", "content TEXT NOT NULL DEFAULT ''",
      "meta_json TEXT NOT NULL DEFAULT '{}'", "revision_count INTEGER NOT NULL DEFAULT 0",
      "dirty INTEGER NOT NULL DEFAULT 1", "deleted_at TEXT", "created_at TEXT NOT NULL",
      "updated_at TEXT NOT NULL", "foreign key project_id -> projects(id)",
      "index pk UNIQUE (id)", "index u UNIQUE (client_id)"},
     {"index idx_docs_project_id (project_id)",
      "index idx_docs_server_id UNIQUE (server_id) partial",
      "index idx_docs_server_id_created_at (server_id, created_at, id)"}},
    {"cards",
     {"id TEXT PRIMARY KEY", "client_id TEXT NOT NULL", "server_id INTEGER",
      "project_id TEXT NOT NULL", "card_name TEXT NOT NULL",
      "payload_json TEXT NOT NULL DEFAULT '{}'", "revision_count INTEGER NOT NULL DEFAULT 0",
      "dirty INTEGER NOT NULL DEFAULT 1", "deleted_at TEXT", "created_at TEXT NOT NULL",
      "updated_at TEXT NOT NULL", "foreign key project_id -> projects(id)",
      "index pk UNIQUE (id)", "index u UNIQUE (client_id)"},
     {"index idx_cards_project_id (project_id)",
      "index idx_cards_server_id UNIQUE (server_id) partial",
      "index idx_cards_server_id_created_at (server_id, created_at, id)"}},
    {"layouts",
     {"id TEXT PRIMARY KEY", "client_id TEXT NOT NULL", "server_id INTEGER",
      "project_id TEXT NOT NULL", "canvas_json TEXT NOT NULL DEFAULT '{}'",
      "revision_count INTEGER NOT NULL DEFAULT 0", "dirty INTEGER NOT NULL DEFAULT 1",
      "deleted_at TEXT", "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL",
      "foreign key project_id -> projects(id)", "index pk UNIQUE (id)",
      "index u UNIQUE (client_id)", "index u UNIQUE (project_id)"},
     {"index idx_layouts_server_id UNIQUE (server_id) partial"}},
    {"sync_state", {"key TEXT PRIMARY KEY", "value TEXT NOT NULL", "index pk UNIQUE (key)"}, {}},
    {"sync_tokens",
     {"id INTEGER PRIMARY KEY", "device_id TEXT NOT NULL",
      "access_token TEXT NOT NULL DEFAULT ''", "refresh_token TEXT NOT NULL DEFAULT ''",
      "access_expires_at TEXT NOT NULL DEFAULT ''"},
     {}},
    {"agent_custom_models",
     {"id INTEGER PRIMARY KEY", "name TEXT NOT NULL", "base_url TEXT NOT NULL DEFAULT ''",
      "model_id TEXT NOT NULL", "api_key TEXT NOT NULL DEFAULT ''",
      "is_enabled INTEGER NOT NULL DEFAULT 1", "created_at TEXT NOT NULL",
      "updated_at TEXT NOT NULL"},
     {}},
    {"media_files",
     {"id TEXT PRIMARY KEY", "project_id TEXT NOT NULL", "server_id INTEGER",
      "file_name TEXT NOT NULL", "content_type TEXT NOT NULL DEFAULT 'application/octet-stream'",
      "size_bytes INTEGER NOT NULL DEFAULT 0", "rel_path TEXT NOT NULL",
      "dirty INTEGER NOT NULL DEFAULT 1", "deleted_at TEXT", "created_at TEXT NOT NULL",
      "updated_at TEXT NOT NULL", "foreign key project_id -> projects(id)",
      "index idx_media_files_server_id UNIQUE (server_id) partial", "index pk UNIQUE (id)"},
     {"index idx_media_files_project_id (project_id)"}},
};

// What the column list cannot show: the constraints that only refuse rows.
void expect_constraints(sqlite3* conn) {
    // The second insert puts two rows with server_id 5 in one statement. The unique index refuses
    // the second row while it is being inserted. An immediate foreign-key violation is only
    // checked when the statement ends, so the message is the unique one even though no project 'p'
    // exists. Both inserts fail, so no row is left behind.
    const std::pair<const char*, const char*> refused[] = {
        {"INSERT INTO sync_tokens(id, device_id) VALUES (2, 'd')", "CHECK constraint failed: id = 1"},
        {"INSERT INTO media_files(id, project_id, server_id, file_name, rel_path, created_at, "
         "updated_at) VALUES ('a', 'p', 5, 'f', 'r', 't', 'u'), ('b', 'p', 5, 'f', 'r', 't', 'u')",
         "UNIQUE constraint failed: media_files.server_id"},
    };
    for (const auto& [sql, error] : refused) {
        char* message = nullptr;
        // The whole message text is compared, so a change in SQLite's wording fails here too.
        EXPECT_NE(sqlite3_exec(conn, sql, nullptr, nullptr, &message), SQLITE_OK) << sql;
        EXPECT_EQ(std::string(message ? message : ""), error) << sql;
        sqlite3_free(message);
    }
    // sqlite_master keeps the statement without IF NOT EXISTS but with the batch's own line break,
    // so reformatting that statement in the batch changes this expectation.
    EXPECT_EQ(rows(conn, "SELECT sql FROM sqlite_master WHERE name = 'idx_media_files_server_id'"),
              std::vector<std::string>{"CREATE UNIQUE INDEX idx_media_files_server_id\n"
                                       "ON media_files(server_id) WHERE server_id IS NOT NULL"});
    // AUTOINCREMENT keeps its counters there.
    EXPECT_EQ(rows(conn, "SELECT name FROM sqlite_master WHERE name = 'sqlite_sequence'"),
              std::vector<std::string>{"sqlite_sequence"});
}

// The LIKE filter leaves out SQLite's own tables, such as the sqlite_sequence that
// expect_constraints looks for.
std::vector<std::string> table_names(sqlite3* conn) {
    return rows(conn, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                      "'sqlite_%' ORDER BY name");
}

// Foreign keys are turned on here, as in the store, before the batch runs.
TEST(Schema, TablesColumnsAndIndexesAreThoseOfTheStoreAndARunAgainChangesNothing) {
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &conn), SQLITE_OK);
    sqlite3_exec(conn, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
    const std::string sql(kSchemaSql);
    // The batch runs twice, so the second round must succeed over existing tables, and the shapes
    // are checked only after both rounds.
    for (int round = 0; round < 2; ++round)
        ASSERT_EQ(sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(conn);
    EXPECT_EQ(table_names(conn),
              (std::vector<std::string>{"agent_custom_models", "cards", "docs", "layouts",
                                        "local_user", "media_files", "meta", "projects",
                                        "sync_state", "sync_tokens"}));
    for (const auto& t : kShapes) EXPECT_EQ(shape(conn, t.table), t.schema) << t.table;
    expect_constraints(conn);
    sqlite3_close(conn);
}

// The key backend is set to key-file only before any start. Two starts run over one data folder,
// so the second must succeed with the indexes already in place. The store file is then opened
// directly to read its shape.
TEST(Schema, AStartAddsTheServerIdAndLookUpIndexesOnly) {
    crypto::set_key_backend(crypto::KeyBackend::KeyFileOnly);
    const std::filesystem::path top = testing::make_temp_dir("schema");
    const auto data = top / "com.drovik.tarvelle";
    for (int start = 0; start < 2; ++start) {
        shell::FakeShell shell(data);
        ASSERT_TRUE(setup_app(shell));
    }
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open((data / kDatabaseFileName).c_str(), &conn), SQLITE_OK);
    for (const auto& t : kShapes) {
        auto expected = t.schema;
        expected.insert(expected.end(), t.after_start.begin(), t.after_start.end());
        // shape sorts the index lines by text, but schema and after_start were listed apart. So
        // the expected lines are sorted from the first "index " line to the end. For docs that
        // gives idx_docs_project_id, idx_docs_server_id, idx_docs_server_id_created_at, pk, u.
        // Column and foreign-key lines come before the first index line and keep their order.
        std::sort(std::find_if(expected.begin(), expected.end(),
                               [](const std::string& s) { return s.starts_with("index "); }),
                  expected.end());
        EXPECT_EQ(shape(conn, t.table), expected) << t.table;
    }
    sqlite3_close(conn);
    std::filesystem::remove_all(top);
}

}  // namespace
}  // namespace tarvelle::db
