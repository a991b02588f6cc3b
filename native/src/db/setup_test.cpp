/*
 * Runs the setup step end to end against a temporary data folder, driving setup_app through a fake
 * shell and then checking the store through a separate read-only SQLite connection. The success
 * cases check the created tables, the default local user's fields and id shape, and that later
 * starts keep the first user. The failure cases first build a broken folder or file, then expect
 * exactly one start-up message box carrying the store error prefix plus SQLite's or the system's
 * text, with no Db registered. Two cases hold another connection's lock to check how index
 * creation and opening behave while the store is busy.
 */
#include "db/setup.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>

#include "crypto/protect.h"
#include "db/store_access.h"
#include "db/repair_test_util.h"
#include "db/test_store.h"
#include "shell/fake_shell.h"

namespace tarvelle::db {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary top folder in top_, which TearDown removes whole, so no case
// sees another's store.
class SetupTest : public ::testing::Test {
public:
    void SetUp() override {
        crypto::set_key_backend(crypto::KeyBackend::KeyFileOnly);
        ::chmod(top_.c_str(), 0755);  // other users may look in (read-only cases)
    }
    void TearDown() override { fs::remove_all(top_); }

    // The data folder sits two levels below top_, so failure cases can block either level with a
    // plain file.
    fs::path data_dir() const { return top_ / "data" / "com.drovik.tarvelle"; }
    fs::path db_file() const { return data_dir() / kDatabaseFileName; }

    // Opens a fresh read-only connection for each call, so it sees only committed data; rows are
    // joined with "|", a NULL shows as "NULL", and a statement that fails to prepare returns
    // SQLite's message instead, which makes a wrong expectation print the error.
    std::string query(const std::string& sql) const {
        sqlite3* conn = nullptr;
        sqlite3_open_v2(db_file().c_str(), &conn, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                if (!out.empty()) out += "|";
                const auto* t = sqlite3_column_text(stmt, 0);
                out += t ? reinterpret_cast<const char*>(t) : "NULL";
            }
        } else {
            out = sqlite3_errmsg(conn);
        }
        sqlite3_finalize(stmt);
        sqlite3_close(conn);
        return out;
    }
    // Builds a pre-existing store with its own connection and closes it before setup runs; the
    // ASSERT ends only this helper, not the calling test.
    void write_db(const std::string& sql) const {
        fs::create_directories(data_dir());
        sqlite3* conn = nullptr;
        sqlite3_open(db_file().c_str(), &conn);
        ASSERT_EQ(sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(conn);
        sqlite3_close(conn);
    }

    fs::path top_ = testing::make_temp_dir("setup");
};

TEST_F(SetupTest, FreshStartCreatesTheFolderSchemaAndDefaultUser) {
    shell::FakeShell shell(data_dir());
    ASSERT_TRUE(setup_app(shell));
    EXPECT_TRUE(shell.message_boxes().empty());
    ASSERT_TRUE(require_db(shell));
    EXPECT_EQ(query("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
              "agent_custom_models|cards|docs|layouts|local_user|media_files|meta|projects|sync_state|sync_tokens");
    // The four empty text columns are concatenated with no separator, so they give one empty field
    // between the commas, and the two flags 0 and 0 give the closing "00".
    EXPECT_EQ(query("SELECT display_name||','||handle||','||email||phone_number||avatar_url||sub||','||"
                    "cloud_linked||sync_enabled FROM local_user"),
              "本地用户,local,,00");
    const std::string id = query("SELECT id FROM local_user");
    // Position 14 holds the high nibble of byte 6, which new_uuid_v4 sets to 4; position 19 holds
    // the high nibble of byte 8, which (b & 0x3F) | 0x80 limits to 8, 9, a or b.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(id[8], '-');
    const std::string stamp = query("SELECT updated_at FROM local_user");
    // now_rfc3339 writes the stamp with a numeric UTC offset.
    EXPECT_TRUE(stamp.ends_with("+00:00")) << stamp;
    // The repair passes ran: the first one adds the server-id indexes.
    EXPECT_EQ(query("SELECT count(*) FROM sqlite_master WHERE name='idx_projects_server_id'"), "1");
}

TEST_F(SetupTest, SecondStartKeepsTheUserAndSeveralRowsAreLeftAlone) {
    {
        shell::FakeShell shell(data_dir());
        ASSERT_TRUE(setup_app(shell));
    }
    const std::string id = query("SELECT id FROM local_user");
    {
        shell::FakeShell shell(data_dir());
        ASSERT_TRUE(setup_app(shell));
    }
    EXPECT_EQ(query("SELECT id FROM local_user"), id);
    // With a second row present, ensure_local_user's LIMIT 1 select finds a row and inserts
    // nothing, so the count stays 2.
    write_db("INSERT INTO local_user (id, display_name, handle, updated_at) VALUES ('second', 'S', 's', 'x')");
    shell::FakeShell shell(data_dir());
    ASSERT_TRUE(setup_app(shell));
    EXPECT_EQ(query("SELECT count(*) FROM local_user"), "2");
    // The loader and the setup step agree on which row is the user: the first one LIMIT 1 returns.
    EXPECT_EQ(load_local_user(**require_db(shell))->id, query("SELECT id FROM local_user LIMIT 1"));
}

TEST_F(SetupTest, NoDataFolderFailsWithoutTheReport) {
    // A shell without a data folder fails in app_data_dir, and setup_app returns before any
    // message box or store.
    shell::FakeShell shell(std::nullopt);
    auto result = setup_app(shell);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "unknown path");
    EXPECT_TRUE(shell.message_boxes().empty());
    EXPECT_FALSE(require_db(shell));
}


class SetupFailure : public SetupTest {
public:
    // require_db must be empty because setup_app returns before shell.manage on every failure
    // path.
    void expect_failure(const std::string& expected_error) {
        shell::FakeShell shell(data_dir());
        auto result = setup_app(shell);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), expected_error);
        const auto boxes = shell.message_boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].first, "岚序笔记启动失败");
        EXPECT_EQ(boxes[0].second, "无法打开本地配置库：\n" + expected_error);
        EXPECT_FALSE(require_db(shell));
    }
};

TEST_F(SetupFailure, StoreThatCannotBeOpenedOrPreparedIsReported) {
    struct Case {
        const char* what;
        std::function<void(SetupFailure&)> prepare;
        std::string error;
    };
    const Case cases[] = {
        {"not a database",
         [](SetupFailure& t) {
             // Without an SQLite header the file is only refused when SQLite first reads it, so
             // the open itself succeeds and the error comes later.
             fs::create_directories(t.data_dir());
             std::ofstream(t.db_file()) << std::string(4096, 'x');
         },
         "file is not a database"},
        {"folder blocked by a file",
         [](SetupFailure& t) {
             // A plain file where the data folder should be makes create_directories fail with
             // ENOTDIR before any open.
             fs::create_directories(t.data_dir().parent_path());
             std::ofstream(t.data_dir()) << "x";
         },
         std::make_error_code(std::errc::not_a_directory).message()},
        {"parent is a file",
         [](SetupFailure& t) { std::ofstream(t.top_ / "data") << "x"; },
         std::make_error_code(std::errc::not_a_directory).message()},
        {"database path is a folder",
         [](SetupFailure& t) { fs::create_directories(t.db_file()); },
         "unable to open database file"},
        {"old local_user without the new columns",
         [](SetupFailure& t) { t.write_db("CREATE TABLE local_user (id TEXT PRIMARY KEY, name TEXT)"); },
         "table local_user has no column named display_name"},
        {"old local_user without id",
         [](SetupFailure& t) { t.write_db("CREATE TABLE local_user (uid TEXT, name TEXT)"); },
         "no such column: id"},
        {"id of another type",
         [](SetupFailure& t) {
             // The select returns a row, but column_text refuses the INTEGER value with
             // wrong_type's wording.
             t.write_db("CREATE TABLE local_user (id INTEGER PRIMARY KEY, display_name TEXT); "
                        "INSERT INTO local_user VALUES (7, 'x')");
         },
         "Invalid column type Integer at index: 0, name: id"},
    };
    // Each case clears the data tree first; SCOPED_TRACE names the case in any failure message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(top_ / "data");
        c.prepare(*this);
        expect_failure(c.error);
    }
}

TEST_F(SetupFailure, OldLayoutWithRowsStartsAndIsLeftAsFound) {
    // ensure_local_user reads only the id of an existing row, so an old layout with a row passes
    // setup and the error surfaces only when the user is loaded.
    write_db("CREATE TABLE local_user (id TEXT PRIMARY KEY, name TEXT); INSERT INTO local_user VALUES ('old', 'n')");
    shell::FakeShell shell(data_dir());
    ASSERT_TRUE(setup_app(shell));
    EXPECT_EQ(query("SELECT id||name FROM local_user"), "oldn");
    // What then reads the user gets SQLite's text.
    EXPECT_EQ(load_local_user(**require_db(shell)).error(), "no such column: display_name");
}

TEST_F(SetupFailure, AnOlderTableWithoutAnIndexedColumnOnlyGoesWithoutThatIndex) {
    // create_lookup_indexes ignores each failed index, so the cards indexes are missing while
    // those on other tables are still made.
    write_db("CREATE TABLE cards (id TEXT PRIMARY KEY, name TEXT); INSERT INTO cards VALUES ('c', 'n')");
    shell::FakeShell shell(data_dir());
    ASSERT_TRUE(setup_app(shell));
    EXPECT_TRUE(shell.message_boxes().empty());
    EXPECT_EQ(query("SELECT name FROM sqlite_master WHERE name IN ('idx_cards_project_id', "
                    "'idx_cards_server_id_created_at', 'idx_docs_project_id', "
                    "'idx_media_files_project_id') ORDER BY name"),
              "idx_docs_project_id|idx_media_files_project_id");
    EXPECT_EQ(query("SELECT id || name FROM cards"), "cn");
}

TEST_F(SetupFailure, ADataFolderWhosePathIsNotUtf8IsReported) {
    // The 0xff byte makes the path invalid UTF-8; open_connection refuses it before SQLite can
    // create a file, as the last check shows.
    const fs::path dir = top_ / "data\xff" / "com.drovik.tarvelle";
    shell::FakeShell shell(dir);
    auto result = setup_app(shell);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the database path is not valid Unicode text");
    ASSERT_EQ(shell.message_boxes().size(), 1u);
    EXPECT_EQ(shell.message_boxes()[0].second,
              "无法打开本地配置库：\nthe database path is not valid Unicode text");
    EXPECT_FALSE(fs::exists(dir / kDatabaseFileName));
}

// A busy handler returning 0 makes SQLite give up with SQLITE_BUSY at once; the count shows
// whether any statement asked to wait.
int count_busy_call(void* calls, int) {
    ++*static_cast<int*>(calls);
    return 0;  // give up at once: the test needs no waiting to see that one was asked for
}

TEST_F(SetupTest, LookupIndexesDoNotWaitForAnotherWriterAndComeAtALaterStart) {
    auto db = init_db_at(data_dir());
    ASSERT_TRUE(db) << db.error();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db_file().c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE holds the write lock, so every CREATE INDEX meets a busy store.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    int busy_calls = 0;
    {
        auto lock = (*db)->lock();
        sqlite3_busy_handler((*db)->connection(), count_busy_call, &busy_calls);
    }
    // create_lookup_indexes sets a zero busy time-out, which turns off all busy handlers, so the
    // counting handler is never called; the time-out is then restored to 5000.
    create_lookup_indexes(**db);
    EXPECT_EQ(busy_calls, 0) << "an index waited for the other writer";
    const std::string indexes =
        "SELECT count(*) FROM sqlite_master WHERE name LIKE 'idx_%project_id' OR name LIKE "
        "'idx_%server_id_created_at'";
    EXPECT_EQ(query(indexes), "0");
    // Everything else still waits the store's busy time-out.
    EXPECT_EQ(testing::rows(**db, "PRAGMA busy_timeout"), std::vector<std::string>{"5000"});

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Once the other writer has gone, the same call makes the indexes it skipped before.
    create_lookup_indexes(**db);
    EXPECT_EQ(query(indexes), "6");
}

// Runs `body` as another user when the tests run as root (root may write any file).
void as_unprivileged_user(const std::function<void()>& body) {
    if (::geteuid() != 0) return body();
    EXPECT_EXIT(
        {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
            body();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SetupFailure, ReadOnlyAndUnreadableFilesAreReported) {
    // A 0444 file makes SQLite open read-only, which open_connection refuses with
    // SQLITE_READONLY's text; a 0000 file cannot be opened at all.
    const std::pair<mode_t, std::string> cases[] = {
        {0444, "attempt to write a readonly database"},
        {0000, "unable to open database file"},
    };
    for (const auto& [mode, error] : cases) {
        SCOPED_TRACE(error);
        fs::remove_all(top_ / "data");
        {
            // A normal first start creates the store before its permissions are changed.
            shell::FakeShell shell(data_dir());
            ASSERT_TRUE(setup_app(shell));
        }
        fs::remove(data_dir() / crypto::kKeyFileName);
        ::chmod((top_ / "data").c_str(), 0755);
        ::chmod(data_dir().c_str(), 0555);
        ::chmod(db_file().c_str(), mode);
        as_unprivileged_user([&] { expect_failure(error); });
        ::chmod(data_dir().c_str(), 0755);
    }
}

TEST_F(SetupFailure, FileLockedByAnotherConnectionFailsAfterTheBusyWait) {
    write_db("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db_file().c_str(), &other), SQLITE_OK);
    // BEGIN EXCLUSIVE keeps setup's connection from reading, so its first statement waits out the
    // busy time-out and then fails.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    expect_failure("database is locked");
    // A lower bound below 5000 ms still shows that the busy wait took place before the failure.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

}  // namespace
}  // namespace tarvelle::db
