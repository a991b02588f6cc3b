#pragma once
// The setup step: opens and prepares the local store, makes sure the local user exists, runs the
// start-up repair passes and registers the Db for every later user.
#include <filesystem>
#include <functional>
#include <string>

#include "common/result.h"
#include "db/store.h"
#include "shell/shell.h"

namespace tarvelle::db {

inline constexpr const char* kDatabaseFileName = "tarvelle.sqlite";
// Beside the store: held by the start that is repairing it.
inline constexpr const char* kRepairLockFileName = "repair.lock";
inline constexpr const char* kStoreErrorPrefix = "无法打开本地配置库：\n";

// Called once on the UI thread before any command is served. A failure ends the start-up.
Status setup_app(shell::Shell& shell);

// Opens "tarvelle.sqlite" in the application data folder (creating both if missing) and runs
// the schema batch.
Result<DbHandle> init_db_at(const std::filesystem::path& app_data_dir);

// Inserts the default local user when the table has no row.
Status ensure_local_user(const Db& db);

// Creates kLookupIndexes, each on its own; one that fails is skipped.
void create_lookup_indexes(const Db& db);

// What a start does to an opened store after the local user: the look-up indexes, then the four
// repair passes, each to its end whatever the one before answered. `now` is the media pass's
// clock. A second start on the same data folder waits here until the first has finished its
// repair, then finds nothing left to do.
void repair_store(const Db& db, const std::function<std::string()>& now = {});

// A random (version 4) UUID, lower case with hyphens.
std::string new_uuid_v4();

}  // namespace tarvelle::db
