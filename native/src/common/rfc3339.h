#pragma once
// Instants and the RFC 3339 text in UTC that every timestamp the client writes takes:
// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+00:00", the fraction only when it is not zero,
// with the fewest of 3, 6 or 9 digits that hold it exactly. A year outside 0000-9999 has no
// four-digit form; it is written the ISO 8601 expanded way, a sign and at least four digits
// ("+10000-01-01T00:00:00+00:00", "-0001-12-31T23:59:59+00:00"), and read back the same way.
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelle {

// An instant in UTC: whole seconds since 1970-01-01T00:00:00Z and the nanoseconds into that
// second. Instants from the year -262144 to the year 262143 are representable, so an expiry of
// up to about 260,000 years either side of now can be held, written and read back.
struct Instant {
    std::int64_t seconds = 0;
    std::int32_t nanos = 0;  // 0 to 999'999'999
    friend constexpr auto operator<=>(const Instant&, const Instant&) = default;
};

// The system clock's instants all lie in the representable range.
Instant to_instant(std::chrono::sys_time<std::chrono::nanoseconds> time);
Instant now_instant();

std::string format_rfc3339(Instant instant);
std::string now_rfc3339();

// `instant` moved by whole seconds; nothing when the result leaves the representable range.
std::optional<Instant> add_seconds_checked(Instant instant, std::int64_t seconds);

// Reads an RFC 3339 date-time with its offset, leniently: "T", "t" or a blank between date and
// time, a fraction of any length (digits past nanoseconds are dropped), a leap second 60 (read as
// the next minute's first second), "Z"/"z" or an offset below one day; also the expanded year
// that format_rfc3339 writes. Nothing when the text does not parse or the instant lies outside
// the representable range.
std::optional<Instant> parse_rfc3339(std::string_view text);

}  // namespace tarvelle
