#include "app/setup.h"

#include "crypto/protect.h"
#include "db/setup.h"
#include "db/store_access.h"
#include "idp/token_file.h"

namespace tarvelle::app {

bool sealed_values_stored(shell::Shell& shell) {
    if (idp::idp_tokens_sealed(shell)) return true;
    auto db = db::require_db(shell);
    if (!db) return true;
    auto sealed = db::sync_tokens_sealed(**db);
    return !sealed || *sealed;
}

Status setup_app(shell::Shell& shell) {
    // Asked from the key store's own thread, only before it would make a key; the shell outlives
    // every question.
    crypto::set_sealed_values_probe([&shell] { return sealed_values_stored(shell); });
    return db::setup_app(shell);
}

}  // namespace tarvelle::app
