// Arbitrary text as a stored expiry, read by the lenient RFC 3339 reader; and the input's first
// eight bytes as an instant. Reading must not crash; what reads is written in the one strict
// form, and that form reads back as the same instant (so a rewrite of a rewrite is the same
// text); every instant the clock can hold is written and read back unchanged.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "check.h"
#include "common/rfc3339.h"

using namespace tarvelle;
using tarvelle::fuzz::check;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+00:00
bool strict_form(const std::string& text) {
    static constexpr std::string_view shape = "0000-00-00T00:00:00";
    if (text.size() < shape.size() + 6 || !text.ends_with("+00:00")) return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '0' ? !is_digit(text[i]) : text[i] != shape[i]) return false;
    const std::size_t fraction = text.size() - shape.size() - 6;
    if (fraction == 0) return true;
    if (fraction != 4 && fraction != 7 && fraction != 10) return false;
    if (text[shape.size()] != '.') return false;
    for (std::size_t i = shape.size() + 1; i < text.size() - 6; ++i)
        if (!is_digit(text[i])) return false;
    // The fewest of 3, 6 or 9 digits that hold the fraction.
    const std::string digits = text.substr(shape.size() + 1, fraction - 1);
    if (digits.size() == 3) return digits != "000";
    return digits.substr(digits.size() - 3) != "000";
}

void round_trip(TimePoint instant) {
    const std::string text = format_rfc3339(instant);
    check(strict_form(text));
    const auto back = parse_rfc3339(text);
    check(back.has_value() && *back == instant);
    check(format_rfc3339(*back) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto instant = parse_rfc3339(text)) {
        round_trip(*instant);
        // The separator between date and time may be "T", "t" or a blank.
        for (const char separator : {'T', 't', ' '}) {
            std::string other = text;
            other[10] = separator;
            check(parse_rfc3339(other) == instant);
        }
        // Digits past the nanoseconds are dropped.
        if (text.size() > 19 && text[19] == '.') {
            std::string longer = text;
            std::size_t end = 20;
            while (end < longer.size() && is_digit(longer[end])) ++end;
            if (end - 20 >= 9) {
                longer.insert(end, "7");
                check(parse_rfc3339(longer) == instant);
            }
        }
    }
    if (size >= 8) {
        std::int64_t nanos;
        std::memcpy(&nanos, data, sizeof nanos);
        const TimePoint instant{std::chrono::nanoseconds(nanos)};
        round_trip(instant);
        std::int64_t seconds = 0;
        if (size >= 16) std::memcpy(&seconds, data + 8, sizeof seconds);
        const __int128 sum = __int128(nanos) + __int128(seconds) * 1'000'000'000;
        const auto moved = add_seconds_checked(instant, seconds);
        const bool fits = sum >= std::numeric_limits<std::int64_t>::min() &&
                          sum <= std::numeric_limits<std::int64_t>::max();
        check(moved.has_value() == fits);
        if (moved) check(moved->time_since_epoch().count() == std::int64_t(sum));
    }
    return 0;
}
