#include "db/repair_json.h"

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

}  // namespace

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
