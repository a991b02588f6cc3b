#include "common/rfc3339.h"

#include <cstdio>

namespace tarvelle {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int32_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kMinYear = -262'144;
constexpr std::int64_t kMaxYear = 262'143;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and back; exact for any
// year a 64-bit day count can hold (std::chrono's calendar stops at the year 32767).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

constexpr Civil civil_from_days(std::int64_t z) {
    z += 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const auto doe = static_cast<unsigned>(z - era * 146'097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

constexpr std::int64_t kMinSeconds = days_from_civil(kMinYear, 1, 1) * kSecondsPerDay;
constexpr std::int64_t kMaxSeconds = days_from_civil(kMaxYear, 12, 31) * kSecondsPerDay + 86'399;

constexpr bool in_range(std::int64_t seconds) {
    return seconds >= kMinSeconds && seconds <= kMaxSeconds;
}

constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
    constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
    return m == 2 && leap ? 29 : days[m - 1];
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// The year at the start of `text`: four digits, or a sign and more digits for a year that four
// digits cannot hold. `at` is left on the character after it.
std::optional<std::int64_t> read_year(std::string_view text, std::size_t& at) {
    if (text.empty()) return std::nullopt;
    if (text[0] != '+' && text[0] != '-') {
        int year = 0;
        if (!digits(text, 0, 4, year)) return std::nullopt;
        at = 4;
        return year;
    }
    std::size_t end = 1;
    std::int64_t year = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end <= 7) {
        year = year * 10 + (text[end] - '0');
        ++end;
    }
    if (end - 1 < 4 || (end < text.size() && text[end] >= '0' && text[end] <= '9'))
        return std::nullopt;
    if (text[0] == '-') year = -year;
    if ((year >= 0 && year <= 9999) || year < kMinYear || year > kMaxYear) return std::nullopt;
    at = end;
    return year;
}

}  // namespace

Instant to_instant(std::chrono::sys_time<std::chrono::nanoseconds> time) {
    const std::int64_t count = time.time_since_epoch().count();
    const std::int64_t seconds = floor_div(count, kNanosPerSecond);
    return {seconds, static_cast<std::int32_t>(count - seconds * kNanosPerSecond)};
}

Instant now_instant() {
    return to_instant(std::chrono::time_point_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now()));
}

std::string format_rfc3339(Instant instant) {
    const std::int64_t day = floor_div(instant.seconds, kSecondsPerDay);
    const std::int64_t in_day = instant.seconds - day * kSecondsPerDay;
    const Civil date = civil_from_days(day);
    const auto nanos = instant.nanos;

    char text[80];
    const char* year_form = date.year >= 0 && date.year <= 9999 ? "%04lld" : "%+05lld";
    int n = std::snprintf(text, sizeof text, year_form, static_cast<long long>(date.year));
    n += std::snprintf(text + n, sizeof text - n, "-%02u-%02uT%02d:%02d:%02d", date.month,
                       date.day, int(in_day / 3600), int(in_day / 60 % 60), int(in_day % 60));
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0)
            n += std::snprintf(text + n, sizeof text - n, ".%03d", nanos / 1'000'000);
        else if (nanos % 1'000 == 0)
            n += std::snprintf(text + n, sizeof text - n, ".%06d", nanos / 1'000);
        else
            n += std::snprintf(text + n, sizeof text - n, ".%09d", nanos);
    }
    std::snprintf(text + n, sizeof text - n, "+00:00");
    return text;
}

std::string now_rfc3339() {
    return format_rfc3339(now_instant());
}

std::optional<Instant> add_seconds_checked(Instant instant, std::int64_t seconds) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(instant.seconds, seconds, &sum) || !in_range(sum))
        return std::nullopt;
    return Instant{sum, instant.nanos};
}

std::optional<Instant> parse_rfc3339(std::string_view full) {
    std::size_t year_end = 0;
    const auto year = read_year(full, year_end);
    if (!year) return std::nullopt;
    // The rest has the fixed layout of a four-digit year's text, positions shifted by the year.
    const std::string_view text = full.substr(year_end - 4);
    int mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
        !digits(text, 8, 2, d))
        return std::nullopt;
    const char sep = text[10];
    if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
    if (!digits(text, 11, 2, h) || text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' ||
        !digits(text, 17, 2, s))
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || unsigned(d) > days_in_month(*year, unsigned(mo)) || h > 23 ||
        mi > 59 || s > 60)
        return std::nullopt;

    std::size_t at = 19;
    std::int32_t nanos = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t first = at;
        std::int32_t scale = 100'000'000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            nanos += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == first) return std::nullopt;
    }
    if (at >= text.size()) return std::nullopt;
    std::int64_t offset_seconds = 0;
    if (text[at] == 'Z' || text[at] == 'z') {
        ++at;
    } else if (text[at] == '+' || text[at] == '-') {
        int oh = 0, om = 0;
        if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !digits(text, at + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offset_seconds = (text[at] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;

    const std::int64_t local_seconds =
        days_from_civil(*year, unsigned(mo), unsigned(d)) * kSecondsPerDay + h * 3600 + mi * 60 + s;
    const std::int64_t utc_seconds = local_seconds - offset_seconds;
    if (!in_range(utc_seconds)) return std::nullopt;
    return Instant{utc_seconds, nanos};
}

}  // namespace tarvelle
