#pragma once
// Editing presence: a heartbeat for this device, then the account's presence status.
#include <string>
#include <string_view>

#include "cloud/service.h"
#include "db/store.h"

namespace tarvelle::cloud {

// Unreserved ASCII bytes (letters, digits, "-._~") kept; every other byte as %XX, upper case.
std::string percent_encode(std::string_view text);

// {"skipped":true} unless the local user is linked and syncing; else the status answer's `data`
// (an empty object when it has none). The heartbeat's outcome is ignored.
Result<Json> fetch_presence(const db::Db& db, const ServiceConfig& config, bool editor_open);

}  // namespace tarvelle::cloud
