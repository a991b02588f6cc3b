/*
 * Table-driven tests for the canvas reference functions and for the JSON helpers they rest on.
 * Most tests loop over case tables under SCOPED_TRACE, or stream the input on failure, so a
 * failing check names its case. Outputs are compared with json_equal, which tells number kinds
 * apart, so each case pins both the value and whether it came out as integer, unsigned, float or
 * text. Two tests hold text-scanning readers to the parsed path. Readings of raw text must equal
 * those of the parsed value, and a "no" from canvas_may_mention must be borne out by
 * canvas_references_any and by the rewrite.
 */
#include "db/canvas_refs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/repair_json.h"
#include "db/stable_id.h"

namespace tarvelle::db {
namespace {

// Every literal in the tables is well-formed JSON, parsed here without a fallback.
Json j(const std::string& text) { return Json::parse(text); }

// On failure the arguments are evaluated again for the message, so pass expressions without side
// effects.
#define EXPECT_JSON_EQ(actual, expected)                                             \
    EXPECT_TRUE(json_equal((actual), (expected)))                                    \
        << "actual:   " << (actual).dump() << "\nexpected: " << (expected).dump()

// This is what the rewrite gives for a non-object or empty canvas: the three members, all empty,
// and nothing else.
constexpr const char* kEmptyCanvas = R"({"edges":[],"metadata":{},"positions":{}})";

struct RewriteCase {
    const char* name;
    const char* canvas;
    IdMap map;
    const char* expected;
};

TEST(RewriteCanvasCardRefs, Cases) {
    // Map keys and new ids are raw texts matched byte for byte; numeric keys such as "5" match
    // integer values through their decimal text, never floats.
    const RewriteCase cases[] = {
        {"null canvas", "null", {}, kEmptyCanvas},
        {"array canvas", "[1,2]", {}, kEmptyCanvas},
        {"text canvas", R"("x")", {{"x", "y"}}, kEmptyCanvas},
        {"empty object", "{}", {}, kEmptyCanvas},
        {"further members dropped", R"({"positions":{},"zoom":2,"edges":[]})", {}, kEmptyCanvas},
        {"mapped name collides, later name wins",
         R"({"positions":{"a":1,"c":2}})", {{"a", "c"}},
         R"({"edges":[],"metadata":{},"positions":{"c":2}})"},
        {"mapped name moves", R"({"positions":{"a":1,"b":2}})", {{"a", "c"}},
         R"({"edges":[],"metadata":{},"positions":{"b":2,"c":1}})"},
        {"mapped name overwritten by later input",
         R"({"positions":{"a":1,"c":2}})", {{"c", "a"}},
         R"({"edges":[],"metadata":{},"positions":{"a":2}})"},
        {"positions values not looked into",
         R"({"positions":{"a":{"a":1,"cardId":"a"}}})", {{"a", "b"}},
         R"({"edges":[],"metadata":{},"positions":{"b":{"a":1,"cardId":"a"}}})"},
        {"positions not an object kept", R"({"positions":null,"edges":"e","metadata":7})",
         {{"a", "b"}}, R"({"edges":"e","metadata":7,"positions":null})"},
        {"edge ends remapped, number and text",
         R"({"edges":[{"source_card_id":5,"target_card_id":"x","w":1},3,"s"]})",
         {{"5", "abc"}, {"x", "42"}},
         R"({"edges":[{"source_card_id":"abc","target_card_id":42,"w":1},3,"s"],"metadata":{},"positions":{}})"},
        {"floating edge end kept", R"({"edges":[{"source_card_id":5.0}]})", {{"5", "abc"}},
         R"({"edges":[{"source_card_id":5.0}],"metadata":{},"positions":{}})"},
        {"card element id normalised with empty map",
         R"({"metadata":{"elements":[{"type":"card","cardId":17,"id":"old"}]}})", {},
         R"({"edges":[],"metadata":{"elements":[{"type":"card","cardId":17,"id":"card-17"}]},"positions":{}})"},
        {"card element remapped",
         R"({"metadata":{"elements":[{"type":"card","cardId":17,"id":"old"}]}})", {{"17", "u-1"}},
         R"({"edges":[],"metadata":{"elements":[{"type":"card","cardId":"u-1","id":"card-u-1"}]},"positions":{}})"},
        {"type Card keeps id",
         R"({"metadata":{"elements":[{"type":"Card","cardId":17,"id":"old"}]}})", {},
         R"({"edges":[],"metadata":{"elements":[{"type":"Card","cardId":17,"id":"old"}]},"positions":{}})"},
        {"boolean and fractional cardId keep id",
         R"({"metadata":{"elements":[{"type":"card","cardId":true,"id":"a"},{"type":"card","cardId":1.5,"id":"b"},{"type":"card","id":"c"}]}})",
         {}, R"({"edges":[],"metadata":{"elements":[{"type":"card","cardId":true,"id":"a"},{"type":"card","cardId":1.5,"id":"b"},{"type":"card","id":"c"}]},"positions":{}})"},
        {"integral float cardId gives id, keeps value",
         R"({"metadata":{"elements":[{"type":"card","cardId":3.0}]}})", {{"3", "z"}},
         R"({"edges":[],"metadata":{"elements":[{"type":"card","cardId":3.0,"id":"card-3"}]},"positions":{}})"},
        {"source and target on any element type, others kept",
         R"({"metadata":{"zoom":1,"elements":[{"type":"arrow","sourceCardId":"a","targetCardId":"b","id":"e1"},null,4]}})",
         {{"a", "A"}, {"b", "9"}},
         R"({"edges":[],"metadata":{"elements":[{"type":"arrow","sourceCardId":"A","targetCardId":9,"id":"e1"},null,4],"zoom":1},"positions":{}})"},
        {"elements not an array kept", R"({"metadata":{"elements":"x","k":[1]}})", {{"x", "y"}},
         R"({"edges":[],"metadata":{"elements":"x","k":[1]},"positions":{}})"},
        {"metadata without elements kept", R"({"metadata":{"k":{"cardId":"a"}}})", {{"a", "b"}},
         R"({"edges":[],"metadata":{"k":{"cardId":"a"}},"positions":{}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json input = j(c.canvas);
        // The copy taken before the call shows the rewrite does not alter its input.
        Json before = input;
        Json out = rewrite_canvas_card_refs(input, c.map);
        EXPECT_JSON_EQ(out, j(c.expected));
        EXPECT_JSON_EQ(input, before);
    }
}

TEST(RemapCardRef, Cases) {
    struct Case {
        const char* value;
        IdMap map;
        const char* expected;
    };
    // "007" becomes the number 7 because it is all digits and fits int64. "+7", an empty id, and
    // ids of 2^63 and beyond stay texts. Unsigned 18446744073709551615 matches its full text but
    // not "-1". Floats, null, booleans, arrays and objects are never looked up, even when a key
    // spells them.
    const Case cases[] = {
        {R"("x")", {{"x", "007"}}, "7"},
        {R"("x")", {{"x", "+7"}}, R"("+7")"},
        {R"("x")", {{"x", "99999999999999999999"}}, R"("99999999999999999999")"},
        {R"("x")", {{"x", "9223372036854775807"}}, "9223372036854775807"},
        {R"("x")", {{"x", "9223372036854775808"}}, R"("9223372036854775808")"},
        {R"("x")", {{"x", ""}}, R"("")"},
        {R"("x")", {{"y", "1"}}, R"("x")"},
        {"-3", {{"-3", "b"}}, R"("b")"},
        {"18446744073709551615", {{"18446744073709551615", "u"}}, R"("u")"},
        {"18446744073709551615", {{"-1", "u"}}, "18446744073709551615"},
        {"5", {{"x", "y"}}, "5"},
        {"5.0", {{"5", "y"}}, "5.0"},
        {"null", {{"null", "y"}}, "null"},
        {"true", {{"true", "y"}}, "true"},
        {R"(["x"])", {{"x", "y"}}, R"(["x"])"},
        {R"({"x":1})", {{"x", "y"}}, R"({"x":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_JSON_EQ(remap_card_ref(j(c.value), c.map), j(c.expected));
    }
}

TEST(CardRefText, Cases) {
    struct Case {
        const char* value;
        std::optional<std::string> expected;
    };
    // Integral floats read as integers clamped into int64: 1e300 gives the maximum, -1e300 the
    // minimum and -0.0 gives "0". An empty text is a valid, empty reference.
    const Case cases[] = {
        {"17", "17"},
        {"-4", "-4"},
        {"18446744073709551615", "18446744073709551615"},
        {"3.0", "3"},
        {"-0.0", "0"},
        {"1e300", "9223372036854775807"},
        {"-1e300", "-9223372036854775808"},
        {"1.5", std::nullopt},
        {R"("a b")", "a b"},
        {R"("")", ""},
        {"null", std::nullopt},
        {"false", std::nullopt},
        {"[1]", std::nullopt},
        {"{}", std::nullopt},
    };
    // Compared as optionals, so an empty text and no text at all differ.
    for (const auto& c : cases) EXPECT_EQ(card_ref_text(j(c.value)), c.expected) << c.value;
}

TEST(CanvasReferencesAny, Cases) {
    struct Case {
        const char* canvas;
        IdMap map;
        bool expected;
    };
    // Integral 3.0 counts and 3.5 does not. Elements or edges that are not arrays, metadata that
    // is not an object, camelCase names on an edge and a top-level array never count.
    const Case cases[] = {
        {R"({"positions":{"a":1}})", {}, false},
        {R"({"positions":{"a":1}})", {{"a", "b"}}, true},
        {R"({"positions":{"b":1}})", {{"a", "b"}}, false},
        {R"({"metadata":{"elements":[{"type":"note","targetCardId":17}]}})", {{"17", "c"}}, true},
        {R"({"metadata":{"elements":[{"cardId":3.0}]}})", {{"3", "c"}}, true},
        {R"({"metadata":{"elements":[{"cardId":3.5}]}})", {{"3", "c"}}, false},
        {R"({"metadata":{"elements":{"cardId":"a"}}})", {{"a", "c"}}, false},
        {R"({"metadata":[{"elements":[{"cardId":"a"}]}]})", {{"a", "c"}}, false},
        {R"({"edges":[{"target_card_id":"a"}]})", {{"a", "c"}}, true},
        {R"({"edges":[{"sourceCardId":"a"}]})", {{"a", "c"}}, false},
        {R"({"edges":{"source_card_id":"a"}})", {{"a", "c"}}, false},
        {R"(["a"])", {{"a", "c"}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(canvas_references_any(j(c.canvas), c.map), c.expected) << c.canvas;
}

TEST(CanvasPositionsKeys, Cases) {
    // Values under positions are ignored. A non-object positions, an absent one or a non-object
    // canvas gives no keys.
    EXPECT_EQ(canvas_positions_keys(j(R"({"positions":{"a":1,"b":{}}})")), (KeySet{"a", "b"}));
    EXPECT_TRUE(canvas_positions_keys(j(R"({"positions":["a"]})")).empty());
    EXPECT_TRUE(canvas_positions_keys(j(R"({"metadata":{}})")).empty());
    EXPECT_TRUE(canvas_positions_keys(j(R"([{"positions":{"a":1}}])")).empty());
}

// The in-place readings of stored text give what the parsed value gives.
TEST(StoredTextReadings, AgreeWithTheParsedValue) {
    // Media id 7 lets some fileId values resolve to "m7". A value that is already "m7" resolves to
    // nothing and so counts as unchanging.
    const MediaMap media = {{7, "m7"}};
    struct Case {
        const char* text;
        KeySet keys;
        bool payload_may_change;
        bool canvas_may_change;
    };
    // A repeated positions member counts only by its last occurrence, as in the parsed value.
    // Truncated text, an invalid UTF-8 byte and a non-object top level give no keys. For fileId,
    // Payload looks only at the top-level member and CanvasElements only at objects directly
    // inside metadata.elements. "007" resolves to 7 and may change, while 7.0, 1.5, null and "m7"
    // never resolve.
    const Case cases[] = {
        {R"({"positions":{"a":1,"b":{"c":2}},"x":{"positions":{"d":1}}})", {"a", "b"}, false, false},
        {R"({"positions":{"a":1},"positions":{"b":1}})", {"b"}, false, false},
        {R"({"positions":{"a":1},"positions":[{"b":1}]})", {}, false, false},
        {R"([{"positions":{"a":1}}])", {}, false, false},
        {R"({"positions":{"a":1})", {}, false, false},
        {"{\"positions\":{\"\xff\":1}}", {}, false, false},
        {R"({"fileId":7})", {}, true, false},
        {R"({"fileId":"m7","a":{"fileId":7}})", {}, false, false},
        {R"({"fileId":"007"})", {}, true, false},
        {R"({"fileId":7.0,"metadata":{"elements":[{"fileId":1.5},{"fileId":null}]}})", {}, false, false},
        {R"({"metadata":{"elements":[{"type":"image","fileId":7}]}})", {}, false, true},
        {R"({"metadata":{"elements":[{"fileId":"m7"},[{"fileId":7}],{"x":{"fileId":7}}]}})", {}, false, false},
        {R"({"metadata":{"elements":{"a":{"fileId":7}}}})", {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_json(c.text);
        // When the text does not parse, the in-place reading must give no keys either.
        EXPECT_EQ(canvas_positions_keys_of(c.text), parsed ? canvas_positions_keys(*parsed) : KeySet{});
        EXPECT_EQ(canvas_positions_keys_of(c.text), c.keys);
        EXPECT_EQ(file_ids_may_change(c.text, FileIdPlace::Payload, media), c.payload_may_change);
        EXPECT_EQ(file_ids_may_change(c.text, FileIdPlace::CanvasElements, media), c.canvas_may_change);
    }
    // The positions value alone nests kMaxJsonDepth arrays inside two objects, deeper than
    // ParseJson shows parse_json accepts, so the reading must give up instead of reporting "a".
    std::string deep = R"({"positions":{"a":)" + std::string(kMaxJsonDepth, '[') +
                       std::string(kMaxJsonDepth, ']') + "}}";
    EXPECT_TRUE(canvas_positions_keys_of(deep).empty());
}

// The scan of a stored canvas for card references answers "may change" wherever the rewrite would
// find one, and stays quiet where nothing could: each case gives the scan's answer, and every
// case that the scan lets through unparsed is checked against canvas_references_any.
TEST(CanvasMayMention, AgreesWithTheRewrite) {
    const IdMap map = {{"c1", "u1"}, {"42", "u42"}, {"card-x", "u2"}, {"é", "u3"}};
    const KeySet low = {"0", "-3"};
    struct Case {
        const char* text;
        bool may_mention;
    };
    // Number forms count by their integer reading: 42.0 and 4.2e1 match "42", 0.0 and -0 match
    // "0", and -3 matches, while 42.5 and -4 do not.
    const Case cases[] = {
        {R"({"positions":{"u1":{"x":1}},"edges":[],"metadata":{}})", false},
        {R"({"positions":{"c1":{"x":1}}})", true},
        {R"({"edges":[{"source_card_id":"c1"}]})", true},
        {R"({"metadata":{"elements":[{"type":"card","cardId":42}]}})", true},
        {R"({"metadata":{"elements":[{"cardId":"42"}]}})", true},
        {R"({"metadata":{"elements":[{"cardId":42.0}]}})", true},
        {R"({"metadata":{"elements":[{"cardId":4.2e1}]}})", true},
        {R"({"metadata":{"elements":[{"cardId":42.5}]}})", false},
        {R"({"metadata":{"elements":[{"cardId":0.0}]}})", true},
        {R"({"metadata":{"elements":[{"cardId":-0}]}})", true},
        {R"({"metadata":{"elements":[{"cardId":-3}]}})", true},
        {R"({"metadata":{"elements":[{"cardId":-4}]}})", false},
        // Escaped forms decode to the id.
        {R"({"positions":{"\u0063\u0031":{}}})", true},
        {R"({"edges":[{"target_card_id":"c\u0031"}]})", true},
        {R"({"positions":{"\u00e9":{}}})", true},
        {R"({"positions":{"c\\1":{}}})", false},
        {R"({"positions":{"c\"1":{}}})", false},
        // Partial matches are not matches.
        {R"({"positions":{"c11":{},"xc1":{},"card-x1":{}},"x":421,"y":142})", false},
        {R"({"positions":{"card-y":{}},"metadata":{"elements":[{"id":"card-c1"}]}})", false},
        // Anywhere in the text counts, even where the rewrite would not look.
        {R"({"other":{"c1":1}})", true},
        {R"({"note":"c1"})", true},
        {R"(["c1"])", true},
        // Text that is not JSON: a scan that cannot finish is left to the parse.
        {R"({"positions":{"c1)", true},
        {R"({"positions":{"u1":1})", false},
        {R"({"x":1e99999})", true},
        {R"({"x":-})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const bool may = canvas_may_mention(c.text, map, low);
        EXPECT_EQ(may, c.may_mention);
        // A "yes" may be over-cautious, as the cases with c1 outside any reference show, so only a
        // "no" is held to the parsed path.
        if (may) continue;
        // Text that does not parse stands in as an empty canvas, which the rewrite turns into the
        // empty defaults.
        Json canvas = parse_json(c.text).value_or(Json::object());
        IdMap wider = map;
        for (const auto& key : low) wider.emplace(key, "low");
        EXPECT_FALSE(canvas_references_any(canvas, wider));
        // Rewriting with every key must equal the plain normalising rewrite, so after a "no",
        // skipping the rewrite loses nothing.
        EXPECT_JSON_EQ(rewrite_canvas_card_refs(canvas, wider), rewrite_canvas_card_refs(canvas, {}));
    }
}

TEST(ResolveFileId, Cases) {
    // The -1 entry shows that the largest unsigned value wraps to -1 before the look-up.
    const MediaMap media = {{7, "m7"}, {-1, "never"}};
    struct Case {
        const char* value;  // nullptr: the member is absent
        std::optional<std::string> expected;
    };
    // Texts allow one leading sign and leading zeros, but no spaces, other characters or a second
    // sign. Floats such as 7.0 and 7e0 never resolve. Numbers without a media file go to
    // stable_id, and a text one past the int64 maximum gives nothing.
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"7", "m7"},
        {R"("7")", "m7"},
        {R"("+7")", "m7"},
        {R"("007")", "m7"},
        {R"(" 7")", std::nullopt},
        {R"("7a")", std::nullopt},
        {R"("+")", std::nullopt},
        {R"("-")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("+-7")", std::nullopt},
        {"7.0", std::nullopt},
        {"7e0", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"[7]", std::nullopt},
        {R"({"id":7})", std::nullopt},
        {"12", stable_id("webfile", 12)},
        {"0", stable_id("webfile", 0)},
        {"-5", stable_id("webfile", -5)},
        {R"("-5")", stable_id("webfile", -5)},
        {"18446744073709551615", "never"},
        {R"("9223372036854775807")", stable_id("webfile", 9223372036854775807)},
        {R"("-9223372036854775808")", stable_id("webfile", INT64_MIN)},
        {R"("9223372036854775808")", std::nullopt},
        {R"("m7")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        std::optional<Json> value;
        if (c.value) value = j(c.value);
        // nullptr stands for an absent member, as the header describes.
        auto got = resolve_file_id(value ? &*value : nullptr, media);
        if (!c.expected) {
            // The message is built only when the check fails, that is only when got holds a value,
            // so the dereference is reached only then.
            EXPECT_FALSE(got.has_value()) << got->dump();
        } else {
            // The ASSERT ends the case here, before *got could dereference an empty optional.
            ASSERT_TRUE(got.has_value());
            EXPECT_JSON_EQ(*got, Json(*c.expected));
        }
    }
    // Without a media file the largest unsigned number reads as -1.
    Json max = j("18446744073709551615");
    EXPECT_EQ(resolve_file_id(&max, {}), Json(stable_id("webfile", -1)));
}

TEST(JsonEqual, KindsMatter) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Number kinds matter at any depth and array order matters, but member order in objects does
    // not. A member holding null differs from an absent one.
    const Case cases[] = {
        {"1", "1.0", false},
        {"18446744073709551615", "-1", false},
        {"[1]", "[1.0]", false},
        {R"({"a":{"b":2}})", R"({"a":{"b":2.0}})", false},
        {R"({"a":1,"b":2})", R"({"b":2,"a":1})", true},
        {R"({"a":1})", R"({"a":1,"b":null})", false},
        {"[1,2]", "[2,1]", false},
        {"0.5", "0.5", true},
        {R"("x")", R"("x")", true},
        {"null", "false", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_equal(j(c.a), j(c.b)), c.equal) << c.a << " vs " << c.b;
    // A non-negative signed integer built in code equals the unsigned one read from text.
    EXPECT_TRUE(json_equal(Json(std::int64_t{7}), j("7")));
    // These have the same 64 bits but different kinds, so signed -1 does not equal unsigned
    // UINT64_MAX.
    EXPECT_FALSE(json_equal(Json(std::int64_t{-1}), Json(std::uint64_t{UINT64_MAX})));
}

TEST(ParseJson, RejectsWhatIsNotJsonAndDeepNesting) {
    EXPECT_FALSE(parse_json("not json").has_value());
    EXPECT_FALSE(parse_json("").has_value());
    // Trailing text after a complete value fails, and so does a number beyond double range on the
    // next line.
    EXPECT_FALSE(parse_json("{\"a\":1} x").has_value());
    EXPECT_FALSE(parse_json("1e400").has_value());
    std::string deep(kMaxJsonDepth, '[');
    deep += std::string(kMaxJsonDepth, ']');
    // Exactly kMaxJsonDepth levels parse, and one level more fails.
    EXPECT_TRUE(parse_json(deep).has_value());
    EXPECT_FALSE(parse_json("[" + deep + "]").has_value());
    // Brackets inside texts do not count.
    EXPECT_TRUE(parse_json("\"" + std::string(1000, '[') + "\\\"\"").has_value());
}

TEST(CompactJson, SortedUnescapedUtf8) {
    auto text = compact_json(j(R"({ "b": [1, 2.5], "a": "岚序" })"));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, R"({"a":"岚序","b":[1,2.5]})");
    Json bad = Json::object();
    // A lone 0xff byte is not valid UTF-8, so the object cannot be written out and compact_json
    // gives nothing.
    bad[std::string("\xff")] = 1;
    EXPECT_FALSE(compact_json(bad).has_value());
}

}  // namespace
}  // namespace tarvelle::db
