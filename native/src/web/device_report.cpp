#include "web/device_report.h"

#include <cstdint>
#include <limits>

#include "common/utf8.h"
#include "web/text.h"

namespace tarvelle::web {

namespace {

std::int64_t token_lifetime(const Json& report, bool& representable) {
    representable = true;
    auto it = report.find("expires_in");
    if (it == report.end()) return 3570;
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 3570;
        return static_cast<std::int64_t>(u) - 30;
    }
    if (it->is_number_integer()) {
        std::int64_t lifetime;
        if (__builtin_sub_overflow(it->get<std::int64_t>(), std::int64_t{30}, &lifetime)) {
            representable = false;
            return 0;
        }
        return lifetime;
    }
    return 3570;
}

}  // namespace

std::optional<Json> decode_device_report(std::string_view base64) {
    auto bytes = decode_base64_strict(base64);
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    Json value = Json::parse(*bytes, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<DeviceIntake> device_intake(const Json& report, Instant now) {
    if (!report.is_object() || report.empty()) return std::nullopt;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = report.find(key);
        if (it == report.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    DeviceIntake intake;
    auto device_id = text("device_id");
    auto access_token = text("access_token");
    if (!device_id || device_id->empty() || !access_token || access_token->empty()) return std::nullopt;
    intake.device_id = *device_id;
    intake.access_token = *access_token;
    intake.refresh_token = text("refresh_token").value_or("");

    bool representable = true;
    const std::int64_t lifetime = token_lifetime(report, representable);
    if (!representable) return std::nullopt;
    auto expiry = add_seconds_checked(now, lifetime);
    if (!expiry) return std::nullopt;
    intake.access_expires_at = format_rfc3339(*expiry);
    return intake;
}

}  // namespace tarvelle::web
