#include "common/rfc3339.h"

#include <cstdio>
#include <limits>

namespace tarvelle {

std::string format_rfc3339(TimePoint instant) {
    using namespace std::chrono;
    const auto day = floor<days>(instant);
    const year_month_day date{day};
    const auto since_midnight = instant - day;
    const hh_mm_ss<nanoseconds> time{since_midnight};
    const auto nanos = time.subseconds().count();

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
    constexpr std::int64_t per_second = 1'000'000'000;
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    if (seconds > max / per_second || seconds < min / per_second) return std::nullopt;
    const std::int64_t delta = seconds * per_second;
    const std::int64_t base = instant.time_since_epoch().count();
    std::int64_t sum = 0;
    if (__builtin_add_overflow(base, delta, &sum)) return std::nullopt;
    return TimePoint(std::chrono::nanoseconds(sum));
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
    auto instant = add_seconds_checked(TimePoint(), utc_seconds);
    if (!instant) return std::nullopt;
    std::int64_t total = 0;
    if (__builtin_add_overflow(instant->time_since_epoch().count(), nanos, &total)) return std::nullopt;
    return TimePoint(nanoseconds(total));
}

}  // namespace tarvelle
