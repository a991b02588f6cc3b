#pragma once
// Stand-ins for the HTTP transport and the local store, linked in place of the curl client and
// the SQLite store so that the service answer readers run on fuzzed answers without a network
// or a database. Everything a request sequence did is recorded for the invariants.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud/http.h"
#include "db/store.h"

namespace tarvelle::fuzz {

struct FakeService {
    // What every request is answered with.
    long status = 200;
    std::string body;
    // What the code under test did.
    std::vector<cloud::HttpRequest> requests;
    db::LocalUser user;
    std::optional<db::SyncTokens> tokens;
    std::vector<Json> patches;      // every update_local_user, in order
    int token_writes = 0;           // every save_sync_tokens
    std::uint64_t token_generation = 0;  // moved by every token write, as the store does
};

// The one instance the stand-ins work on; reset before each input.
FakeService& fake_service();
void reset_fake_service();

}  // namespace tarvelle::fuzz
