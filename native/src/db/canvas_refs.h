#pragma once
// Card references inside a project's canvas (member names of `positions`, edge ends, metadata
// elements) and media references (`fileId`), as pure functions on parsed JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/result.h"

namespace tarvelle::db {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Old card id to new card id; exact byte-wise look-ups.
using IdMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
using KeySet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
// Media server id to local media file id.
using MediaMap = std::unordered_map<std::int64_t, std::string>;

// A fresh canvas holding exactly `edges`, `metadata` and `positions`, every card reference mapped
// through `map` and the `id` of every card element derived from its `cardId`.
Json rewrite_canvas_card_refs(const Json& canvas, const IdMap& map);
Json remap_card_ref(const Json& value, const IdMap& map);
std::optional<std::string> card_ref_text(const Json& value);

// A canvas that takes many one-card re-keys in turn: after rename(a, b), rename(c, d), ... it
// holds what rewrite_canvas_card_refs gives with {a: b}, then with {c: d}, ..., while each
// rename costs only the references it moves, not a pass over the whole canvas.
class CanvasRekeys {
public:
    explicit CanvasRekeys(const Json& canvas);
    CanvasRekeys(const CanvasRekeys&) = delete;
    CanvasRekeys& operator=(const CanvasRekeys&) = delete;

    void rename(const std::string& from, const std::string& to);
    const Json& canvas() const { return canvas_; }

private:
    struct Ref {
        Json* value;
        Json* card_element;  // the card element whose `id` follows this `cardId`, else null
    };
    void index(Json& value, Json* card_element);

    Json canvas_;
    std::unordered_map<std::string, std::vector<Ref>, TextHash, std::equal_to<>> refs_;
};

KeySet canvas_positions_keys(const Json& canvas);
bool canvas_references_any(const Json& canvas, const IdMap& map);

// The text id that a `fileId` value (nullptr when the member is absent) should hold, or nothing
// to leave it as it is.
std::optional<Json> resolve_file_id(const Json* value, const MediaMap& media);

}  // namespace tarvelle::db
