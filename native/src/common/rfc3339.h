#pragma once
// RFC 3339 timestamps in UTC, the form every timestamp the client writes takes:
// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+00:00", the fraction only when it is not zero,
// with the fewest of 3, 6 or 9 digits that hold it exactly.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelle {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

std::string format_rfc3339(TimePoint instant);
std::string now_rfc3339();

// `instant` moved by whole seconds; nothing when the result leaves the range a TimePoint holds
// (about the years 1677 to 2262).
std::optional<TimePoint> add_seconds_checked(TimePoint instant, std::int64_t seconds);

// Reads an RFC 3339 date-time with its offset, leniently: "T", "t" or a blank between date and
// time, a fraction of any length (digits past nanoseconds are dropped), a leap second 60 (read as
// the next minute's first second), "Z"/"z" or an offset below one day. Nothing when the text does
// not parse or the instant lies outside what a TimePoint holds.
std::optional<TimePoint> parse_rfc3339(std::string_view text);

}  // namespace tarvelle
