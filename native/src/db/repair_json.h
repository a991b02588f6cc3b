#pragma once
// JSON as the repair passes read, compare and write it.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarvelle::db {

// Parses stored JSON text; nothing when it is not JSON. Nesting deeper than kMaxJsonDepth counts
// as not JSON: copying, comparing and writing a value recurse once per level.
inline constexpr int kMaxJsonDepth = 128;
std::optional<Json> parse_json(std::string_view text);

// Deep equality by kind and content: an integer never equals a floating-point number, and signed
// and unsigned integers are equal only when their values are (nlohmann's own == says 1 == 1.0
// and 2^64-1 == -1).
bool json_equal(const Json& a, const Json& b);

// Compact text, members in ascending byte order, non-ASCII as UTF-8. Fails only for text that is
// not UTF-8 (a stored id used as a member name, say).
Result<std::string> compact_json(const Json& value);

}  // namespace tarvelle::db
