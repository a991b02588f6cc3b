#pragma once
// The schema batch run at every start. Tables that exist are left as they are: there is no
// schema version and no migration.
#include <string_view>

namespace tarvelle::db {

extern const std::string_view kSchemaSql;

}  // namespace tarvelle::db
