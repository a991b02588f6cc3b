#include "common/rfc3339.h"

#include <cstdio>
#include <limits>

namespace tarvelle {

namespace {

// base + seconds + nanos as an instant, in 128 bits so that no intermediate step overflows;
// nothing when the sum lies outside what a TimePoint holds.
std::optional<TimePoint> add_nanoseconds_checked(std::int64_t base, std::int64_t seconds,
                                                 std::int64_t nanos) {
    const __int128 sum = __int128(base) + __int128(seconds) * 1'000'000'000 + nanos;
    if (sum < std::numeric_limits<std::int64_t>::min() ||
        sum > std::numeric_limits<std::int64_t>::max())
        return std::nullopt;
    return TimePoint(std::chrono::nanoseconds(std::int64_t(sum)));
}

}  // namespace

std::string format_rfc3339(TimePoint instant) {
    using namespace std::chrono;
    // Whole seconds and the nanoseconds after them, worked out by hand: the first and the last
    // day of the instant's range are not whole, so flooring the instant itself to days (or
    // seconds) overflows there.
    std::int64_t whole = instant.time_since_epoch().count() / 1'000'000'000;
    std::int64_t nanos = instant.time_since_epoch().count() % 1'000'000'000;
    if (nanos < 0) {
        nanos += 1'000'000'000;
        --whole;
    }
    const sys_seconds second{seconds(whole)};
    const auto day = floor<days>(second);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{second - day};

    char text[64];
    int n = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", int(date.year()),
                          unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                          int(time.minutes().count()), int(time.seconds().count()));
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0)
            n += std::snprintf(text + n, sizeof text - n, ".%03lld", (long long)(nanos / 1'000'000));
        else if (nanos % 1'000 == 0)
            n += std::snprintf(text + n, sizeof text - n, ".%06lld", (long long)(nanos / 1'000));
        else
            n += std::snprintf(text + n, sizeof text - n, ".%09lld", (long long)nanos);
    }
    std::snprintf(text + n, sizeof text - n, "+00:00");
    return text;
}

std::string now_rfc3339() {
    return format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now()));
}

std::optional<TimePoint> add_seconds_checked(TimePoint instant, std::int64_t seconds) {
    return add_nanoseconds_checked(instant.time_since_epoch().count(), seconds, 0);
}

namespace {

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

}  // namespace

std::optional<TimePoint> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, mo) ||
        text[7] != '-' || !digits(text, 8, 2, d))
        return std::nullopt;
    const char sep = text[10];
    if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
    if (!digits(text, 11, 2, h) || text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' ||
        !digits(text, 17, 2, s))
        return std::nullopt;
    const year_month_day date{year(y), month(unsigned(mo)), day(unsigned(d))};
    if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;

    std::size_t at = 19;
    std::int64_t nanos = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t first = at;
        std::int64_t scale = 100'000'000;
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

    // Whole seconds since the epoch fit easily for four-digit years; the nanosecond instant may not.
    const std::int64_t local_seconds =
        std::int64_t(sys_days(date).time_since_epoch().count()) * 86'400 + h * 3600 + mi * 60 + s;
    const std::int64_t utc_seconds = local_seconds - offset_seconds;
    return add_nanoseconds_checked(0, utc_seconds, nanos);
}

}  // namespace tarvelle
