/*
 * Rewrites card references inside a parsed canvas when cards get new ids, and resolves media file
 * ids. rewrite_canvas_card_refs builds a fresh three-member canvas through remap_card_ref, which
 * looks values up by their remappable_text. canvas_references_any asks whether a map touches a
 * canvas without rewriting it, and reads values through the wider card_ref_text. CanvasRekeys
 * normalises a canvas once with an empty map and keeps pointers into its own copy, so each rename
 * touches only the indexed references and one positions member. resolve_file_id turns a fileId
 * into a media file id, or into a stable_id derived from the number.
 */
#include "db/canvas_refs.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "db/stable_id.h"

namespace tarvelle::db {

namespace {

// Names holding card references on metadata elements of any type; only cardId on a "card" element
// also drives that element's id.
constexpr const char* kElementRefs[] = {"cardId", "sourceCardId", "targetCardId"};
// Edge ends use these snake-case names; camelCase names on an edge are not read as references.
constexpr const char* kEdgeRefs[] = {"source_card_id", "target_card_id"};

// The look-up text of a reference that remap_card_ref may replace: integers and texts only.
std::optional<std::string> remappable_text(const Json& value) {
    // Floats are left out, so an integral float such as 5.0 is never replaced, though
    // card_ref_text reads it as "5"; unsigned values print in full, so 18446744073709551615
    // matches only that exact key and never "-1".
    switch (value.type()) {
        case Json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::string:
            return value.get<std::string>();
        default:
            return std::nullopt;
    }
}

// Plain ASCII digits with no sign are the only texts remap_card_ref turns into numbers, so "+7"
// and "-3" stay texts.
bool all_digits(std::string_view s) {
    // An empty new id is not a number and is written back as the text "".
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Each named member that is present is replaced in place; absent names are not added.
void remap_members(Json& object, const auto& names, const IdMap& map) {
    for (const char* name : names) {
        auto it = object.find(name);
        if (it != object.end()) *it = remap_card_ref(*it, map);
    }
}

// Reads through card_ref_text, so an integral float such as 3.0 counts as a hit for key "3",
// although remap_card_ref leaves a float as it is.
bool members_hit(const Json& object, const auto& names, const IdMap& map) {
    for (const char* name : names) {
        auto it = object.find(name);
        if (it == object.end()) continue;
        auto text = card_ref_text(*it);
        if (text && map.find(*text) != map.end()) return true;
    }
    return false;
}

Json rewrite_element(const Json& element, const IdMap& map) {
    Json out = element;
    remap_members(out, kElementRefs, map);
    auto type = out.find("type");
    // The match is exact and case-sensitive: an element of type "Card" keeps its old id.
    if (type != out.end() && type->is_string() && type->get_ref<const std::string&>() == "card") {
        auto card = out.find("cardId");
        if (card != out.end()) {
            // Read after the remap, so the id follows the new cardId: 17 mapped to "u-1" gives
            // "card-u-1". A boolean or fractional cardId gives no text and the old id stays, while
            // 3.0 gives "card-3".
            if (auto text = card_ref_text(*card)) out["id"] = "card-" + *text;
        }
    }
    return out;
}

}  // namespace

// The value comes back unchanged unless it is an integer or a text found in map. A new id made
// only of digits that fits int64 comes back as a number, and any other new id comes back as text.
Json remap_card_ref(const Json& value, const IdMap& map) {
    auto text = remappable_text(value);
    if (!text) return value;
    auto found = map.find(*text);
    if (found == map.end()) return value;
    const std::string& n = found->second;
    if (all_digits(n)) {
        std::int64_t number = 0;
        // "007" parses to 7. "9223372036854775808" is out of range, so from_chars reports an error
        // and the text is kept.
        auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), number);
        if (ec == std::errc() && end == n.data() + n.size()) return Json(number);
    }
    return Json(n);
}

// Like remappable_text, but a finite integral float also reads as its integer, clamped into int64:
// 1e300 gives the int64 maximum and -0.0 gives "0". A fractional float gives nothing.
std::optional<std::string> card_ref_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_float: {
            double f = value.get<double>();
            if (!std::isfinite(f) || std::trunc(f) != f) return std::nullopt;
            // 2^63 is exact in a double, so the comparisons are exact. Converting a value at or
            // above it to int64 would be undefined behaviour, hence the clamp. -2^63 itself is in
            // range, which is why the lower test is a strict <.
            constexpr double kTwo63 = 9223372036854775808.0;
            std::int64_t n;
            if (f >= kTwo63) {
                n = std::numeric_limits<std::int64_t>::max();
            } else if (f < -kTwo63) {
                n = std::numeric_limits<std::int64_t>::min();
            } else {
                n = static_cast<std::int64_t>(f);
            }
            return std::to_string(n);
        }
        case Json::value_t::string:
            return value.get<std::string>();
        default:
            return std::nullopt;
    }
}

// A canvas that is not an object, and any absent member, come out as the empty defaults. Members
// other than the three are dropped.
Json rewrite_canvas_card_refs(const Json& canvas, const IdMap& map) {
    const bool is_object = canvas.is_object();
    // Points into the input, or is null when the canvas is not an object or lacks the member.
    auto member = [&](const char* name) -> const Json* {
        if (!is_object) return nullptr;
        auto it = canvas.find(name);
        return it == canvas.end() ? nullptr : &*it;
    };

    Json out = Json::object();

    const Json* positions = member("positions");
    if (positions == nullptr) {
        out["positions"] = Json::object();
    } else if (positions->is_object()) {
        Json rebuilt = Json::object();
        for (const auto& [name, value] : positions->get_ref<const Json::object_t&>()) {
            auto found = map.find(name);
            // A later member in iteration order overwrites an earlier one that lands on the same
            // name. With {"a":1,"c":2} and a→c, c ends as 2; with c→a, a ends as 2. Values are
            // copied without being searched.
            rebuilt[found == map.end() ? name : found->second] = value;
        }
        out["positions"] = std::move(rebuilt);
    } else {
        // A positions value that is not an object is kept as it is; edges and metadata below do
        // the same.
        out["positions"] = *positions;
    }

    const Json* edges = member("edges");
    if (edges == nullptr) {
        out["edges"] = Json::array();
    } else if (edges->is_array()) {
        Json rebuilt = Json::array();
        for (const Json& edge : *edges) {
            // Edges that are not objects, such as numbers or texts, stay at their place, so array
            // order is kept.
            if (!edge.is_object()) {
                rebuilt.push_back(edge);
                continue;
            }
            Json copy = edge;
            remap_members(copy, kEdgeRefs, map);
            rebuilt.push_back(std::move(copy));
        }
        out["edges"] = std::move(rebuilt);
    } else {
        out["edges"] = *edges;
    }

    const Json* metadata = member("metadata");
    if (metadata == nullptr) {
        out["metadata"] = Json::object();
    } else if (!metadata->is_object()) {
        out["metadata"] = *metadata;
    } else {
        Json copy = Json::object();
        for (const auto& [name, value] : metadata->get_ref<const Json::object_t&>()) {
            // Only an array named elements is rewritten; every other metadata member is copied
            // without looking inside.
            if (name != "elements" || !value.is_array()) {
                copy[name] = value;
                continue;
            }
            Json rebuilt = Json::array();
            for (const Json& element : value)
                rebuilt.push_back(element.is_object() ? rewrite_element(element, map) : element);
            copy[name] = std::move(rebuilt);
        }
        out["metadata"] = std::move(copy);
    }
    return out;
}

// The canvas in the form every rewrite leaves it, with its edge and element references indexed
// by the look-up text remap_card_ref would use.
CanvasRekeys::CanvasRekeys(const Json& canvas) : canvas_(rewrite_canvas_card_refs(canvas, {})) {
    // canvas_ comes from the rewrite, so it is always an object holding all three members, and
    // these look-ups find existing members rather than adding them.
    Json& edges = canvas_["edges"];
    if (edges.is_array()) {
        for (Json& edge : edges) {
            if (!edge.is_object()) continue;
            for (const char* name : kEdgeRefs) {
                auto it = edge.find(name);
                if (it != edge.end()) index(*it, nullptr);
            }
        }
    }
    Json& metadata = canvas_["metadata"];
    if (!metadata.is_object()) return;
    auto elements = metadata.find("elements");
    if (elements == metadata.end() || !elements->is_array()) return;
    for (Json& element : *elements) {
        if (!element.is_object()) continue;
        auto type = element.find("type");
        const bool card = type != element.end() && type->is_string() &&
                          type->get_ref<const std::string&>() == "card";
        for (const char* name : kElementRefs) {
            auto it = element.find(name);
            if (it == element.end()) continue;
            // Only a card element's cardId drives an id. Such an element already holds that id
            // from the normalising rewrite, because any indexed value is an integer or a text and
            // so has a card_ref_text.
            const bool follows = card && std::string_view(name) == "cardId";
            index(*it, follows ? &element : nullptr);
        }
    }
}

// Values remap_card_ref would not replace, such as floats, are never indexed, so renames leave
// them alone exactly as the rewrite does.
void CanvasRekeys::index(Json& value, Json* card_element) {
    if (auto text = remappable_text(value)) refs_[*text].push_back({&value, card_element});
}

void CanvasRekeys::rename(const std::string& from, const std::string& to) {
    Json& positions = canvas_["positions"];
    if (positions.is_object()) {
        auto& members = positions.get_ref<Json::object_t&>();
        auto old = members.find(from);
        if (old != members.end()) {
            // Of two members that land on one name, the one whose own name sorts last stays.
            auto [there, fresh] = members.try_emplace(to);
            if (fresh || from > to) there->second = std::move(old->second);
            // The old member is removed whether or not its value won.
            members.erase(old);
        }
    }
    auto found = refs_.find(from);
    if (found == refs_.end()) return;
    std::vector<Ref> moved = std::move(found->second);
    refs_.erase(found);
    // This is the value a rewrite with {from: to} would write: to "007" becomes the number 7, and
    // to "u1" becomes the text "u1".
    const Json replacement = remap_card_ref(Json(from), IdMap{{from, to}});
    // The references are re-filed under the canonical text of that value, so "007" files under "7"
    // and a later rename("7", …) finds them, as a second rewrite would. The positions name keeps
    // the raw "007".
    const std::string key = *remappable_text(replacement);
    const std::string element_id = "card-" + *card_ref_text(replacement);
    for (const Ref& ref : moved) {
        *ref.value = replacement;
        if (ref.card_element) (*ref.card_element)["id"] = element_id;
    }
    // Appended to any references already under that key, so two old ids renamed onto one new id
    // both move on a later rename.
    auto& target = refs_[key];
    target.insert(target.end(), moved.begin(), moved.end());
}

KeySet canvas_positions_keys(const Json& canvas) {
    KeySet keys;
    if (!canvas.is_object()) return keys;
    auto positions = canvas.find("positions");
    if (positions == canvas.end() || !positions->is_object()) return keys;
    for (const auto& [name, value] : positions->get_ref<const Json::object_t&>()) keys.insert(name);
    return keys;
}

bool canvas_references_any(const Json& canvas, const IdMap& map) {
    // An empty map never matches, whatever the canvas holds.
    if (map.empty() || !canvas.is_object()) return false;
    auto positions = canvas.find("positions");
    if (positions != canvas.end() && positions->is_object()) {
        for (const auto& [name, value] : positions->get_ref<const Json::object_t&>())
            if (map.find(name) != map.end()) return true;
    }
    auto metadata = canvas.find("metadata");
    if (metadata != canvas.end() && metadata->is_object()) {
        auto elements = metadata->find("elements");
        if (elements != metadata->end() && elements->is_array()) {
            for (const Json& element : *elements)
                if (element.is_object() && members_hit(element, kElementRefs, map)) return true;
        }
    }
    auto edges = canvas.find("edges");
    if (edges != canvas.end() && edges->is_array()) {
        for (const Json& edge : *edges)
            if (edge.is_object() && members_hit(edge, kEdgeRefs, map)) return true;
    }
    return false;
}

// Numbers, and digit texts with at most one leading sign, become an int64. Floats, other kinds,
// stray characters and out-of-range texts give nothing, which leaves the member as it is.
std::optional<Json> resolve_file_id(const Json* value, const MediaMap& media) {
    if (value == nullptr) return std::nullopt;
    std::int64_t n = 0;
    switch (value->type()) {
        case Json::value_t::number_integer:
            n = value->get<std::int64_t>();
            break;
        case Json::value_t::number_unsigned:
            // The same 64 bits read as signed: 2^64-1 is -1.
            n = static_cast<std::int64_t>(value->get<std::uint64_t>());
            break;
        case Json::value_t::string: {
            std::string_view s = value->get_ref<const std::string&>();
            std::string_view digits = s;
            if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
                digits.remove_prefix(1);
            // This also rejects empty text, a lone sign and "+-7". Leading zeros pass, so "007"
            // reads as 7.
            if (!all_digits(digits)) return std::nullopt;
            // from_chars takes a minus sign but not a plus.
            std::string_view number = s.front() == '+' ? digits : s;
            auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
            // A text beyond int64, such as "9223372036854775808", gives nothing instead of
            // wrapping the way an unsigned number does.
            if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
            break;
        }
        default:
            return std::nullopt;
    }
    // An id with a media file maps to that file's id; any other id gets stable_id("webfile", n).
    auto found = media.find(n);
    if (found != media.end()) return Json(found->second);
    return Json(stable_id("webfile", n));
}

}  // namespace tarvelle::db
