#include "web/rect_payload.h"

#include <algorithm>
#include <array>

#include "shell/command.h"

namespace tarvelle::web {

namespace {

Result<double> rect_member(const Json& value, const char* key) {
    if (!value.is_number())
        return fail("invalid type: " + shell::describe_json(value) + ", expected f64 for `" + key + "`");
    return value.get<double>();
}

}  // namespace

Result<RectPayload> rect_payload_from_json(const Json& value) {
    static constexpr std::array<const char*, 4> kKeys = {"x", "y", "width", "height"};
    std::array<double, 4> out{};
    if (value.is_object()) {
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            auto it = value.find(kKeys[i]);
            if (it == value.end()) return fail(std::string("missing field `") + kKeys[i] + "`");
            auto number = rect_member(*it, kKeys[i]);
            if (!number) return fail(number.error());
            out[i] = *number;
        }
    } else if (value.is_array()) {
        if (value.size() != 4)
            return fail("invalid length " + std::to_string(value.size()) +
                        ", expected struct RectPayload with 4 elements");
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            auto number = rect_member(value[i], kKeys[i]);
            if (!number) return fail(number.error());
            out[i] = *number;
        }
    } else {
        return fail("invalid type: " + shell::describe_json(value) + ", expected struct RectPayload");
    }
    return RectPayload{out[0], out[1], out[2], out[3]};
}

RectPayload placed_rect(const RectPayload& rect) {
    return {std::max(rect.x, 0.0), std::max(rect.y, 0.0), std::max(rect.width, 120.0),
            std::max(rect.height, 120.0)};
}

}  // namespace tarvelle::web
