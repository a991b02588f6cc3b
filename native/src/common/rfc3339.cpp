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

}  // namespace tarvelle
