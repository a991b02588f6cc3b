#pragma once
// The schema batch run at every start. Tables that exist are left as they are: there is no
// schema version and no migration.
#include <span>
#include <string_view>

namespace tarvelle::db {

extern const std::string_view kSchemaSql;

// Plain indexes for the repair passes' per-project and per-server-id look-ups, which without them
// scan whole tables at every start. Each is created on its own before the first pass and a
// failure is ignored: a table from an older layout may lack the column, and the store must still
// open. They are kept out of kSchemaSql, whose failure ends the start-up.
extern const std::span<const char* const> kLookupIndexes;

}  // namespace tarvelle::db
