// Arbitrary bytes as the text after "OSTREL_DEVICE:" in a login page's title, and as the report's
// JSON itself. Decoding must not crash; only canonical Base64 decodes, and the Base64 of any
// bytes decodes back to them; an accepted report is intaken by its rules (non-empty device id
// and access token, the lifetime rule) and its expiry text reads back as the instant meant.
#include <openssl/evp.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "check.h"
#include "common/rfc3339.h"
#include "common/utf8.h"
#include "web/device_report.h"
#include "web/text.h"

using namespace tarvelle;
using namespace tarvelle::web;
using tarvelle::fuzz::check;

namespace {

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(std::size_t(n));
    return out;
}

const std::string* text_member(const Json& report, const char* key) {
    const auto it = report.find(key);
    return it != report.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The lifetime in seconds by the report's rule, or nothing when it cannot be computed.
std::optional<std::int64_t> lifetime(const Json& report) {
    const auto it = report.find("expires_in");
    if (it == report.end()) return 3570;
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return 3570;
        return std::int64_t(u) - 30;
    }
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        if (v < std::numeric_limits<std::int64_t>::min() + 30) return std::nullopt;
        return v - 30;
    }
    return 3570;
}

void check_intake(const Json& report) {
    for (const Instant now : {Instant{1'767'225'600, 0}, Instant{8'210'298'412'799, 999'999'999}}) {
        const auto intake = device_intake(report, now);
        const std::string* device_id = report.is_object() ? text_member(report, "device_id") : nullptr;
        const std::string* access = report.is_object() ? text_member(report, "access_token") : nullptr;
        const bool usable = device_id && !device_id->empty() && access && !access->empty();
        if (!usable) {
            check(!intake);
            continue;
        }
        const auto seconds = lifetime(report);
        const auto expiry = seconds ? add_seconds_checked(now, *seconds) : std::nullopt;
        check(intake.has_value() == expiry.has_value());
        if (!intake) continue;
        check(intake->device_id == *device_id && intake->access_token == *access);
        const std::string* refresh = text_member(report, "refresh_token");
        check(intake->refresh_token == (refresh ? *refresh : std::string()));
        check(parse_rfc3339(intake->access_expires_at) == expiry);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The input as the title's Base64 text.
    if (const auto decoded = decode_base64_strict(bytes)) check(base64(*decoded) == bytes);
    if (const auto report = decode_device_report(bytes)) check_intake(*report);

    // The input as the bytes a page encoded.
    const std::string encoded = base64(bytes);
    const auto decoded = decode_base64_strict(encoded);
    check(decoded && *decoded == bytes);
    const Json direct = Json::parse(bytes, nullptr, false);
    const auto report = decode_device_report(encoded);
    check(report.has_value() == (is_valid_utf8(bytes) && !direct.is_discarded()));
    if (report) {
        check(*report == direct);
        check_intake(*report);
    }
    // Without its padding the same text is refused.
    if (encoded.ends_with('=')) check(!decode_base64_strict(encoded.substr(0, encoded.find('='))));
    return 0;
}
