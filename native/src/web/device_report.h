#pragma once
// The device report that a service page sets as its document title after "OSTREL_DEVICE:":
// strict Base64 of the UTF-8 JSON of the device's registration data.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/rfc3339.h"

namespace tarvelle::web {

// What an accepted device report stores.
struct DeviceIntake {
    std::string device_id;
    std::string access_token;
    std::string refresh_token;
    std::string access_expires_at;
};

// The decoded report object, when the Base64 text after the tag is a valid one.
std::optional<Json> decode_device_report(std::string_view base64);
// Nothing when the object lacks a usable device id or access token, or its expiry cannot be
// written as a date.
std::optional<DeviceIntake> device_intake(const Json& report, Instant now);

}  // namespace tarvelle::web
