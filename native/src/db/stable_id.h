#pragma once
// Text ids derived from a kind word and a server id alone, so the same server object gets the
// same id in every run and on every machine without a table of assignments.
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelle::db {

// Name-based UUID (version 5, DNS namespace) over "ostrel:" + kind + ":" + id, as 36 lower-case
// characters with hyphens.
std::string stable_id(std::string_view kind, std::int64_t id);

// Whether text is a UUID in one of its standard text forms: 32 hex digits, 8-4-4-4-12 with
// hyphens, that form in braces, or that form after "urn:uuid:". Hex digits of either case.
bool parses_as_uuid(std::string_view text);

}  // namespace tarvelle::db
