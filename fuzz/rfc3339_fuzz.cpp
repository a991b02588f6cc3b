// Arbitrary text as a stored expiry, read by the lenient RFC 3339 reader; and the input's first
// sixteen bytes as an instant. Reading must not crash; what reads is written in the one strict
// form, and that form reads back as the same instant (so a rewrite of a rewrite is the same
// text); every instant of the representable range is written and read back unchanged, and moving
// an instant by whole seconds agrees with plain arithmetic.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "common/rfc3339.h"

using namespace tarvelle;
using tarvelle::fuzz::check;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// How many characters the year takes: four digits, or the expanded form (a sign and at least
// four digits) that only years outside 0000-9999 are written in; 0 when neither.
std::size_t year_length(const std::string& text) {
    if (text.empty()) return 0;
    if (text[0] != '+' && text[0] != '-') {
        for (std::size_t i = 0; i < 4; ++i)
            if (i >= text.size() || !is_digit(text[i])) return 0;
        return 4;
    }
    std::size_t end = 1;
    while (end < text.size() && is_digit(text[end])) ++end;
    const std::size_t digits = end - 1;
    if (digits < 4) return 0;
    // "+" only beyond 9999 (five digits at least); "-" for every year before 0000.
    if (text[0] == '+' && digits < 5) return 0;
    if (text[0] == '-' && text.substr(1, digits).find_first_not_of('0') == std::string::npos) return 0;
    return end;
}

// YEAR-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+00:00
bool strict_form(const std::string& text) {
    const std::size_t year = year_length(text);
    if (year == 0) return false;
    const std::string rest = text.substr(year);
    static constexpr std::string_view shape = "-00-00T00:00:00";
    if (rest.size() < shape.size() + 6 || !rest.ends_with("+00:00")) return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '0' ? !is_digit(rest[i]) : rest[i] != shape[i]) return false;
    const std::size_t fraction = rest.size() - shape.size() - 6;
    if (fraction == 0) return true;
    if (fraction != 4 && fraction != 7 && fraction != 10) return false;
    if (rest[shape.size()] != '.') return false;
    for (std::size_t i = shape.size() + 1; i < rest.size() - 6; ++i)
        if (!is_digit(rest[i])) return false;
    // The fewest of 3, 6 or 9 digits that hold the fraction.
    const std::string digits = rest.substr(shape.size() + 1, fraction - 1);
    if (digits.size() == 3) return digits != "000";
    return digits.substr(digits.size() - 3) != "000";
}

void round_trip(Instant instant) {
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
        const std::size_t year = year_length(text);
        const std::size_t at = year + 6;
        if (year != 0 && at < text.size() &&
            (text[at] == 'T' || text[at] == 't' || text[at] == ' ')) {
            for (const char separator : {'T', 't', ' '}) {
                std::string other = text;
                other[at] = separator;
                check(parse_rfc3339(other) == instant);
            }
        }
    }
    if (size >= 16) {
        std::int64_t seconds;
        std::uint64_t nanos;
        std::memcpy(&seconds, data, sizeof seconds);
        std::memcpy(&nanos, data + 8, sizeof nanos);
        const Instant base{0, std::int32_t(nanos % 1'000'000'000)};
        // Representable exactly when moving the epoch's second by `seconds` is.
        if (const auto instant = add_seconds_checked(base, seconds)) {
            check(instant->seconds == seconds && instant->nanos == base.nanos);
            round_trip(*instant);
            std::int64_t more = 0;
            if (size >= 24) std::memcpy(&more, data + 16, sizeof more);
            const __int128 sum = __int128(seconds) + more;
            const auto moved = add_seconds_checked(*instant, more);
            if (moved) {
                check(__int128(moved->seconds) == sum && moved->nanos == instant->nanos);
            } else if (sum >= INT64_MIN && sum <= INT64_MAX) {
                check(!add_seconds_checked(base, std::int64_t(sum)));
            }
        }
    }
    return 0;
}
