#pragma once
// Test support: a store in a fresh temporary folder, with the key-file backend for protection.
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "crypto/protect.h"
#include "db/setup.h"
#include "db/store.h"

namespace tarvelle::db::testing {

inline std::filesystem::path make_temp_dir(const char* tag = "store") {
    std::string pattern = std::string("/tmp/tarvelle-") + tag + "-XXXXXX";
    return ::mkdtemp(pattern.data());
}

struct TempStore {
    std::filesystem::path dir = make_temp_dir();
    DbHandle db;

    TempStore() {
        crypto::set_key_backend(crypto::KeyBackend::KeyFileOnly);
        crypto::init_data_protection(dir);
        db = *init_db_at(dir);
        (void)ensure_local_user(*db);
        exec("PRAGMA synchronous = OFF");  // tests need no durability, only speed
    }
    ~TempStore() {
        db.reset();
        std::filesystem::remove_all(dir);
    }
    // Runs SQL on the store's connection (for fixtures and checks).
    int exec(const std::string& sql) const {
        auto lock = db->lock();
        return sqlite3_exec(db->connection(), sql.c_str(), nullptr, nullptr, nullptr);
    }
    // The first column of the first row as text ("" when none / NULL).
    std::string scalar(const std::string& sql) const {
        auto lock = db->lock();
        sqlite3_stmt* stmt = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(db->connection(), sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        return out;
    }
};

}  // namespace tarvelle::db::testing
