// Arbitrary text as a stored canvas or card payload: the canvas rewrite and the media id
// resolution must neither crash nor break their invariants on anything that parses.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "db/canvas_refs.h"
#include "db/repair_json.h"

using namespace tarvelle;
using namespace tarvelle::db;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// A map derived from the input: every positions name and every reference text found maps to a
// variant of itself (digits, empty, or a longer text), so that remapping is exercised.
IdMap derived_map(const Json& canvas) {
    IdMap map;
    std::size_t n = 0;
    for (const auto& key : canvas_positions_keys(canvas)) {
        switch (n++ % 4) {
            case 0: map.emplace(key, std::to_string(n)); break;
            case 1: map.emplace(key, ""); break;
            case 2: map.emplace(key, key + "-x"); break;
            default: map.emplace(key, "007"); break;
        }
    }
    return map;
}

// Keys next to the positions names without being them (one byte short, one byte more): the text
// may or may not hold them elsewhere, so the scan has to read its tokens to answer. A map of the
// names themselves would not do: the names are always in the text.
IdMap near_miss_map(const Json& canvas) {
    IdMap map;
    for (const auto& key : canvas_positions_keys(canvas)) {
        if (!key.empty()) map.emplace(key.substr(0, key.size() - 1), "short");
        map.emplace(key + "0", "long");
    }
    return map;
}

void check_rewrite(const Json& canvas, const IdMap& map) {
    Json out = rewrite_canvas_card_refs(canvas, map);
    check(out.is_object() && out.size() == 3 && out.contains("edges") &&
          out.contains("metadata") && out.contains("positions"));
    // Normalising is stable: a rewritten canvas rewrites to itself under the empty map.
    check(json_equal(rewrite_canvas_card_refs(out, {}), out));
    Json normalised = rewrite_canvas_card_refs(canvas, {});
    check(json_equal(rewrite_canvas_card_refs(normalised, {}), normalised));
    // What the passes write parses back to the same value.
    auto text = compact_json(out);
    check(text.has_value());
    auto back = parse_json(*text);
    check(back.has_value() && json_equal(*back, out));
    (void)canvas_references_any(canvas, map);
}

// The scan of the text that lets a canvas through unparsed agrees with the parsed value: when it
// finds no key of `map` or `more`, the rewrite under both finds no reference either, and writes
// what the rewrite under no map writes.
void check_may_mention(std::string_view text, const Json& canvas, const IdMap& map,
                       const KeySet& more) {
    if (canvas_may_mention(text, map, more)) return;
    IdMap both = map;
    for (const auto& key : more) both.emplace(key, "low");
    check(!canvas_references_any(canvas, both));
    check(json_equal(rewrite_canvas_card_refs(canvas, both), rewrite_canvas_card_refs(canvas, {})));
}

void check_file_id(const Json& value, const MediaMap& media) {
    auto r = resolve_file_id(&value, media);
    if (!r) return;
    check(r->is_string());
    // A resolved id never resolves again: a second start writes nothing.
    check(!resolve_file_id(&*r, {}).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_json(text);
    // The in-place readings agree with the parsed value, and with "not JSON" when it is not.
    const MediaMap files = {{7, "m7"}, {-1, "m-1"}};
    check(canvas_positions_keys_of(text) == (parsed ? canvas_positions_keys(*parsed) : KeySet{}));
    for (auto place : {FileIdPlace::Payload, FileIdPlace::CanvasElements})
        if (!parsed) check(!file_ids_may_change(text, place, files));
    if (!parsed) return 0;
    if (!file_ids_may_change(text, FileIdPlace::Payload, files) && parsed->is_object()) {
        auto it = parsed->find("fileId");
        auto r = resolve_file_id(it == parsed->end() ? nullptr : &*it, files);
        check(!r || json_equal(*r, *it));
    }
    if (!file_ids_may_change(text, FileIdPlace::CanvasElements, files) && parsed->is_object()) {
        auto metadata = parsed->find("metadata");
        if (metadata != parsed->end() && metadata->is_object()) {
            auto elements = metadata->find("elements");
            if (elements != metadata->end() && elements->is_array()) {
                for (const Json& element : *elements) {
                    if (!element.is_object()) continue;
                    auto it = element.find("fileId");
                    if (it == element.end()) continue;
                    auto r = resolve_file_id(&*it, files);
                    check(!r || json_equal(*r, *it));
                }
            }
        }
    }
    const Json& value = *parsed;

    const KeySet low = {"0", "-1"};
    check_may_mention(text, value, near_miss_map(value), low);
    check_may_mention(text, value, {{"1", "a"}, {"card-1", "b"}, {"a", "c"}}, {});

    check_rewrite(value, {});
    check_rewrite(value, derived_map(value));

    const MediaMap media = {{7, "m7"}, {-1, "m-1"}};
    (void)resolve_file_id(nullptr, media);
    check_file_id(value, {});
    check_file_id(value, media);
    (void)card_ref_text(value);
    if (value.is_object()) {
        if (auto it = value.find("fileId"); it != value.end()) check_file_id(*it, {});
        auto metadata = value.find("metadata");
        if (metadata != value.end() && metadata->is_object()) {
            auto elements = metadata->find("elements");
            if (elements != metadata->end() && elements->is_array()) {
                for (const Json& element : *elements) {
                    (void)card_ref_text(element);
                    if (!element.is_object()) continue;
                    if (auto it = element.find("fileId"); it != element.end())
                        check_file_id(*it, media);
                    if (auto it = element.find("cardId"); it != element.end())
                        (void)remap_card_ref(*it, derived_map(value));
                }
            }
        }
    }
    return 0;
}
