#pragma once
// The registered store, for commands and web-view callbacks.
#include "common/result.h"
#include "db/store.h"
#include "shell/shell.h"

namespace tarvelle::db {

// Answered while the setup step has not registered the store (its failed-start box is up).
inline constexpr const char* kStoreNotReady = "本地配置库尚未就绪";

// The registered Db, or kStoreNotReady.
Result<DbHandle> require_db(const shell::Shell& shell);

}  // namespace tarvelle::db
