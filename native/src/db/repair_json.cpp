#include "db/repair_json.h"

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

}  // namespace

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
