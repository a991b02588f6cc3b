#pragma once
// JSON as the repair passes read, compare and write it.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/canvas_refs.h"

namespace tarvelle::db {

// Parses stored JSON text; nothing when it is not JSON. Nesting deeper than kMaxJsonDepth counts
// as not JSON: copying, comparing and writing a value recurse once per level.
inline constexpr int kMaxJsonDepth = 128;
std::optional<Json> parse_json(std::string_view text);

// Whether parse_json refuses the text for its depth alone: it is JSON, and the card references
// in it are real but cannot be rewritten. A pass must not change a card such a text names.
bool too_deep_json(std::string_view text);

// Deep equality by kind and content: an integer never equals a floating-point number, and signed
// and unsigned integers are equal only when their values are (nlohmann's own == says 1 == 1.0
// and 2^64-1 == -1).
bool json_equal(const Json& a, const Json& b);

// Compact text, members in ascending byte order, non-ASCII as UTF-8. Fails only for text that is
// not UTF-8 (a stored id used as a member name, say).
Result<std::string> compact_json(const Json& value);

// Reading stored JSON text without building its value, for the passes' checks that look at a
// few members of every canvas and payload at every start. Both accept exactly the texts that
// parse_json accepts.

// canvas_positions_keys of the parsed text; empty when it is not JSON.
KeySet canvas_positions_keys_of(std::string_view text);

// Where the media pass resolves `fileId`s: the top level of a card payload, or the elements of a
// canvas's `metadata`.`elements`.
enum class FileIdPlace { Payload, CanvasElements };

// false when no `fileId` there can resolve to another value, so that the row stays as stored;
// true when one may (the parsed value then decides). false too for text that is not JSON.
bool file_ids_may_change(std::string_view text, FileIdPlace place, const MediaMap& media);

// false when no member name, text or number anywhere in the text reads (as card_ref_text reads
// it) as a key of `map` or one of `more`, so that canvas_references_any of the parsed value is
// false for both; true when one may (the parsed value then decides). A scan of the text's
// tokens, with no parse: only a text with an escape or a number that is not a plain integer is
// decoded on its own. Text that is not JSON may answer either way.
bool canvas_may_mention(std::string_view text, const IdMap& map, const KeySet& more);

}  // namespace tarvelle::db
