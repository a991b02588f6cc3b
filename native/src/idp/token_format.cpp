#include "idp/token_format.h"

#include <set>
#include <vector>

namespace tarvelle::idp {

namespace {

std::optional<std::uint64_t> epoch_value(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // "-0" reads as a signed zero.
    if (value.is_number_integer() && value.get<std::int64_t>() == 0) return 0;
    return std::nullopt;
}

std::optional<TokenStore> record_from(const Json& access, const Json& refresh,
                                      const Json& expires) {
    if (!access.is_string() || !refresh.is_string()) return std::nullopt;
    const auto epoch = epoch_value(expires);
    if (!epoch) return std::nullopt;
    return TokenStore{access.get<std::string>(), refresh.get<std::string>(), *epoch};
}

}  // namespace

Result<std::string> token_file_text(const TokenStore& stored) {
    try {
        std::string text = "{\n  \"access_token\": ";
        text += Json(stored.access_token).dump();
        text += ",\n  \"refresh_token\": ";
        text += Json(stored.refresh_token).dump();
        text += ",\n  \"expires_at_epoch\": ";
        text += std::to_string(stored.expires_at_epoch);
        text += "\n}";
        return text;
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
}

std::optional<TokenStore> parse_token_file(std::string_view text) {
    // A byte-order mark is not JSON text, though the reader would skip it.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;

    // The reader keeps the last of two equal keys without a word; a record's key given twice
    // is refused instead.
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    const Json::parser_callback_t watch_keys = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                open_objects.pop_back();
                break;
            case Json::parse_event_t::key:
                if (open_objects.size() == 1 &&
                    !open_objects.back().insert(parsed.get<std::string>()).second)
                    duplicate = true;
                break;
            default:
                break;
        }
        return true;
    };

    Json value;
    try {
        value = Json::parse(text.begin(), text.end(), watch_keys);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    if (duplicate) return std::nullopt;

    if (value.is_object()) {
        const auto access = value.find("access_token");
        const auto refresh = value.find("refresh_token");
        const auto expires = value.find("expires_at_epoch");
        if (access == value.end() || refresh == value.end() || expires == value.end())
            return std::nullopt;
        return record_from(*access, *refresh, *expires);
    }
    if (value.is_array() && value.size() == 3) return record_from(value[0], value[1], value[2]);
    return std::nullopt;
}

}  // namespace tarvelle::idp
