#include "db/repair_json.h"

#include <algorithm>
#include <charconv>
#include <variant>
#include <vector>

namespace tarvelle::db {

namespace {

bool within_depth(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// Follows the path of containers (and the member being read in each object) of a SAX parse.
// Derived handlers see every scalar through `scalar`, every member name through `member`.
template <class Derived>
struct PathSax {
    struct Frame {
        bool object;
        std::string key;
    };
    std::vector<Frame> path;

    Derived& self() { return static_cast<Derived&>(*this); }
    bool null() { return self().scalar(nullptr); }
    bool boolean(bool) { return self().scalar(nullptr); }
    bool number_integer(Json::number_integer_t) { return self().scalar(1); }
    bool number_unsigned(Json::number_unsigned_t) { return self().scalar(1); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return self().scalar(nullptr); }
    bool string(Json::string_t& text) { return self().scalar(std::string_view(text)); }
    bool binary(Json::binary_t&) { return self().scalar(nullptr); }
    bool start_object(std::size_t) {
        path.push_back({true, {}});
        return true;
    }
    bool key(Json::string_t& name) {
        path.back().key = name;
        self().member(name);
        return true;
    }
    bool end_object() {
        path.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        path.push_back({false, {}});
        return true;
    }
    bool end_array() {
        path.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }
    // Whether path[i] is an object now reading member `name`.
    bool at(std::size_t i, std::string_view name) const {
        return path[i].object && path[i].key == name;
    }
};

// Scalars as far as the checks below tell them apart: a number, a text, or anything else.
using Scalar = std::variant<std::nullptr_t, int, std::string_view>;

struct PositionsKeys : PathSax<PositionsKeys> {
    KeySet keys;
    void member(const std::string& name) {
        // A later `positions` replaces an earlier one, as in the parsed value.
        if (path.size() == 1 && name == "positions") keys.clear();
        if (path.size() == 2 && at(0, "positions") && path[1].object) keys.insert(name);
    }
    bool scalar(Scalar) { return true; }
};

struct FileIdChange : PathSax<FileIdChange> {
    FileIdPlace place;
    const MediaMap* media;
    bool may_change = false;
    void member(const std::string&) {}
    bool scalar(Scalar value) {
        const bool at_file_id =
            place == FileIdPlace::Payload
                ? path.size() == 1 && at(0, "fileId")
                : path.size() == 4 && at(0, "metadata") && at(1, "elements") && !path[2].object &&
                      at(3, "fileId");
        if (!at_file_id || may_change) return true;
        if (std::holds_alternative<int>(value)) {
            may_change = true;  // an integer always resolves to a text
        } else if (auto* text = std::get_if<std::string_view>(&value)) {
            const Json member(*text);
            auto r = resolve_file_id(&member, *media);
            may_change = r && !json_equal(*r, member);
        }
        return true;
    }
};

template <class Handler>
bool sax(std::string_view text, Handler& handler) {
    return within_depth(text) && Json::sax_parse(text.begin(), text.end(), &handler);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What card_ref_text gives for the number whose JSON text is `token`. A plain integer is read
// here as the parser reads it (unsigned when not negative, so "-0" is 0); anything else (a
// fraction, an exponent, an integer past 64 bits) goes through the parser itself.
std::optional<std::string> number_ref_text(std::string_view token, bool& unreadable) {
    const bool negative = token.front() == '-';
    std::string_view digits = negative ? token.substr(1) : token;
    bool plain = !digits.empty();
    for (char c : digits) plain = plain && is_digit(c);
    if (plain) {
        const char* end = token.data() + token.size();
        if (negative) {
            std::int64_t n = 0;
            auto r = std::from_chars(token.data(), end, n);
            if (r.ec == std::errc() && r.ptr == end) return std::to_string(n);
        } else {
            std::uint64_t n = 0;
            auto r = std::from_chars(token.data(), end, n);
            if (r.ec == std::errc() && r.ptr == end) return std::to_string(n);
        }
    }
    Json value = Json::parse(token, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_number()) {
        unreadable = true;
        return std::nullopt;
    }
    return card_ref_text(value);
}

}  // namespace

bool canvas_may_mention(std::string_view text, const IdMap& map, const KeySet& more) {
    auto named = [&](std::string_view s) { return map.contains(s) || more.contains(s); };
    // card_ref_text reads a number as a decimal integer or not at all: without such a key, the
    // numbers can be stepped over unread.
    auto decimal = [](std::string_view s) {
        if (!s.empty() && s.front() == '-') s.remove_prefix(1);
        return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
    };
    bool numbers_matter = false;
    for (const auto& [key, value] : map) numbers_matter = numbers_matter || decimal(key);
    for (const auto& key : more) numbers_matter = numbers_matter || decimal(key);
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '"') {
            std::size_t j = i + 1;
            bool escaped = false;
            while (j < n && text[j] != '"') {
                if (text[j] == '\\') {
                    escaped = true;
                    ++j;
                }
                ++j;
            }
            if (j >= n) return true;  // unterminated: let the parse decide
            if (!escaped) {
                if (named(text.substr(i + 1, j - i - 1))) return true;
            } else {
                // \u0063 and the like: the text is what the parser decodes.
                Json value = Json::parse(text.substr(i, j - i + 1), nullptr, false);
                if (value.is_discarded() || named(value.get_ref<const std::string&>())) return true;
            }
            i = j + 1;
        } else if (c == '-' || is_digit(c)) {
            // In JSON a number ends at white space, ',', ']' or '}', none of which this takes.
            std::size_t j = i;
            while (j < n && (is_digit(text[j]) || text[j] == '-' || text[j] == '+' ||
                             text[j] == '.' || text[j] == 'e' || text[j] == 'E'))
                ++j;
            if (numbers_matter) {
                bool unreadable = false;
                auto ref = number_ref_text(text.substr(i, j - i), unreadable);
                if (unreadable || (ref && named(*ref))) return true;
            }
            i = j;
        } else {
            ++i;
        }
    }
    return false;
}

KeySet canvas_positions_keys_of(std::string_view text) {
    PositionsKeys handler;
    if (!sax(text, handler)) return {};
    return std::move(handler.keys);
}

bool file_ids_may_change(std::string_view text, FileIdPlace place, const MediaMap& media) {
    FileIdChange handler;
    handler.place = place;
    handler.media = &media;
    return sax(text, handler) && handler.may_change;
}

std::optional<Json> parse_json(std::string_view text) {
    if (!within_depth(text)) return std::nullopt;
    Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

bool too_deep_json(std::string_view text) {
    // The parser's own check keeps a stack of its own, so it does not recurse however deep.
    return !within_depth(text) && Json::accept(text);
}

bool json_equal(const Json& a, const Json& b) {
    using T = Json::value_t;
    if (a.is_number_integer() && b.is_number_integer()) {
        bool au = a.type() == T::number_unsigned, bu = b.type() == T::number_unsigned;
        if (au == bu) {
            return au ? a.get<std::uint64_t>() == b.get<std::uint64_t>()
                      : a.get<std::int64_t>() == b.get<std::int64_t>();
        }
        std::uint64_t u = au ? a.get<std::uint64_t>() : b.get<std::uint64_t>();
        std::int64_t s = au ? b.get<std::int64_t>() : a.get<std::int64_t>();
        return s >= 0 && static_cast<std::uint64_t>(s) == u;
    }
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case T::array: {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!json_equal(a[i], b[i])) return false;
            return true;
        }
        case T::object: {
            const auto& oa = a.get_ref<const Json::object_t&>();
            const auto& ob = b.get_ref<const Json::object_t&>();
            if (oa.size() != ob.size()) return false;
            for (auto ia = oa.begin(), ib = ob.begin(); ia != oa.end(); ++ia, ++ib) {
                if (ia->first != ib->first || !json_equal(ia->second, ib->second)) return false;
            }
            return true;
        }
        case T::number_float:
            return a.get<double>() == b.get<double>();
        default:
            return a == b;
    }
}

Result<std::string> compact_json(const Json& value) {
    try {
        return value.dump();
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
}

}  // namespace tarvelle::db
