#include "db/setup.h"

#include <openssl/rand.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

#include "common/file_lock.h"
#include "common/rfc3339.h"
#include "common/utf8.h"
#include "crypto/protect.h"
#include "db/repair_passes.h"
#include "db/schema.h"
#include "db/sqlite_util.h"
#include "shell/startup_error.h"


namespace tarvelle::db {
namespace {

constexpr int kBusyTimeoutMs = 5000;

Result<sqlite3*> open_connection(const std::filesystem::path& file) {
    const std::string path = file.string();
    if (path.find('\0') != std::string::npos || !is_valid_utf8(path))
        return fail("the database path is not valid Unicode text");

    sqlite3* conn = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                      SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &conn, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = conn ? sqlite_error(conn) : sqlite3_errstr(rc);
        sqlite3_close_v2(conn);
        return fail(text);
    }
    sqlite3_extended_result_codes(conn, 1);
    sqlite3_busy_timeout(conn, kBusyTimeoutMs);
    // SQLite falls back to read-only on a file it may not write; the store must be writable.
    if (sqlite3_db_readonly(conn, "main") == 1) {
        sqlite3_close_v2(conn);
        return fail(sqlite3_errstr(SQLITE_READONLY));
    }
    if (sqlite3_exec(conn, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::string text = sqlite_error(conn);
        sqlite3_close_v2(conn);
        return fail(text);
    }
    return conn;
}

}  // namespace

std::string new_uuid_v4() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) {
        // RAND_bytes only fails without an entropy source; fall back to the system's.
        std::FILE* f = std::fopen("/dev/urandom", "rb");
        if (f) {
            (void)!std::fread(b, 1, sizeof b, f);
            std::fclose(f);
        }
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

Result<DbHandle> init_db_at(const std::filesystem::path& app_data_dir) {
    std::error_code ec;
    std::filesystem::create_directories(app_data_dir, ec);
    if (ec) return fail(ec.message());

    auto conn = open_connection(app_data_dir / kDatabaseFileName);
    if (!conn) return fail(conn.error());
    auto db = std::make_shared<Db>(*conn);

    auto lock = db->lock();
    const std::string batch(kSchemaSql);
    if (sqlite3_exec(db->connection(), batch.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(sqlite_error(db->connection()));
    return db;
}

Status ensure_local_user(const Db& db) {
    auto lock = db.lock();
    sqlite3* conn = db.connection();
    auto select = prepare(conn, "SELECT id FROM local_user LIMIT 1");
    if (!select) return fail(select.error());
    const int rc = sqlite3_step(select->get());
    if (rc == SQLITE_ROW) {
        auto id = column_text(select->get(), 0);
        if (!id) return fail(id.error());
        return {};
    }
    if (rc != SQLITE_DONE) return fail(sqlite_error(conn));

    auto insert = prepare(conn,
                          "INSERT INTO local_user (id, display_name, handle, email, phone_number, "
                          "avatar_url, sub, cloud_linked, sync_enabled, updated_at)\n"
                          "VALUES (?1, '本地用户', 'local', '', '', '', '', 0, 0, ?2)");
    if (!insert) return fail(insert.error());
    if (auto b = bind_text(conn, insert->get(), 1, new_uuid_v4()); !b) return b;
    if (auto b = bind_text(conn, insert->get(), 2, now_rfc3339()); !b) return b;
    return step_done(conn, insert->get());
}

void create_lookup_indexes(const Db& db) {
    auto lock = db.lock();
    // While another process writes, an index is left for a later start rather than each one
    // waiting out the busy time-out before the passes run.
    sqlite3_busy_timeout(db.connection(), 0);
    for (const char* sql : kLookupIndexes)
        (void)sqlite3_exec(db.connection(), sql, nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(db.connection(), kBusyTimeoutMs);
}

namespace {

// The repair lock of the folder that holds the store's file; nothing for a store without one (in
// memory, say) or a folder where the lock file cannot be made, which leaves the repair unguarded
// rather than undone.
std::optional<FileLock> lock_repair(const Db& db) {
    std::filesystem::path file;
    {
        auto lock = db.lock();
        const char* name = sqlite3_db_filename(db.connection(), "main");
        if (name == nullptr || *name == '\0') return std::nullopt;
        file = std::filesystem::path(name).parent_path() / kRepairLockFileName;
    }
    auto held = FileLock::acquire(file);
    if (!held) return std::nullopt;
    return std::optional<FileLock>(std::move(*held));
}

}  // namespace

void repair_store(const Db& db, const std::function<std::string()>& now) {
    // The passes read a listing or a canvas and write later: another client's start on the same
    // folder must not commit in between. The second start waits for the whole repair of the
    // first (its window stays undrawn meanwhile, as the first's does), then finds it done.
    const std::optional<FileLock> repairing = lock_repair(db);
    create_lookup_indexes(db);
    // Each repair pass runs to its end; a failed one leaves its rows for the next start.
    (void)dedupe_by_server_id(db);
    (void)rekey_projects_to_client_id(db);
    (void)rekey_cards_to_client_id(db);
    (void)rewrite_media_file_ids(db, now);
}

Status setup_app(shell::Shell& shell) {
    auto dir = shell.app_data_dir();
    if (!dir) return fail(dir.error());  // no per-user data folder: no report, the shell says so
    crypto::init_data_protection(*dir);

    auto db = init_db_at(*dir);
    Status ready = db ? ensure_local_user(**db) : Status(fail(db.error()));
    if (!ready) {
        shell::show_startup_error(kStoreErrorPrefix + ready.error(),
                                [&shell](const std::string& caption, const std::string& text) {
                                    shell.show_message_box(caption, text);
                                });
        return ready;  // the Db, if any, is released here and its connection closes
    }

    repair_store(**db);

    shell.manage<Db>(*db);
    return {};
}

}  // namespace tarvelle::db
