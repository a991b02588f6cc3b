#include "db/store_access.h"

namespace tarvelle::db {

Result<DbHandle> require_db(const shell::Shell& shell) {
    if (auto db = shell.try_state<Db>()) return db;
    return fail(kStoreNotReady);
}

}  // namespace tarvelle::db
