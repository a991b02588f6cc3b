#include "common/rfc3339.h"

#include <gtest/gtest.h>

namespace tarvelle {
namespace {

using namespace std::chrono;

TimePoint at(sys_days day, nanoseconds offset) { return TimePoint(day) + offset; }

TEST(Rfc3339, WritesTheFewestFractionDigitsThatHoldIt) {
    const sys_days day = 2024y / 2 / 29;
    struct Case {
        nanoseconds offset;
        const char* text;
    };
    const Case cases[] = {
        {0ns, "2024-02-29T00:00:00+00:00"},
        {hours(23) + minutes(59) + seconds(59), "2024-02-29T23:59:59+00:00"},
        {seconds(1) + milliseconds(500), "2024-02-29T00:00:01.500+00:00"},
        {milliseconds(1), "2024-02-29T00:00:00.001+00:00"},
        {microseconds(1), "2024-02-29T00:00:00.000001+00:00"},
        {microseconds(123450), "2024-02-29T00:00:00.123450+00:00"},
        {nanoseconds(1), "2024-02-29T00:00:00.000000001+00:00"},
        {nanoseconds(999'999'999), "2024-02-29T00:00:00.999999999+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rfc3339(at(day, c.offset)), c.text);
}

TEST(Rfc3339, InstantsBeforeTheEpochAreWrittenForwardInTheirDay) {
    EXPECT_EQ(format_rfc3339(TimePoint(-1ns)), "1969-12-31T23:59:59.999999999+00:00");
    EXPECT_EQ(format_rfc3339(TimePoint(-1s)), "1969-12-31T23:59:59+00:00");
}

// The first and the last instant the type holds lie in days that it holds only in part.
TEST(Rfc3339, WritesAndReadsTheWholeRangeOfTheInstantType) {
    struct Case {
        TimePoint instant;
        const char* text;
    };
    const Case cases[] = {
        {TimePoint::min(), "1677-09-21T00:12:43.145224192+00:00"},
        {TimePoint::min() + 1ns, "1677-09-21T00:12:43.145224193+00:00"},
        {TimePoint::max(), "2262-04-11T23:47:16.854775807+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339(c.instant), c.text);
        EXPECT_EQ(parse_rfc3339(c.text), c.instant) << c.text;
    }
    EXPECT_FALSE(parse_rfc3339("1677-09-21T00:12:43.145224191+00:00"));
    EXPECT_FALSE(parse_rfc3339("2262-04-11T23:47:16.854775808+00:00"));
}

TEST(Rfc3339, NowIsUtcText) {
    const auto text = now_rfc3339();
    ASSERT_GE(text.size(), 25u);
    EXPECT_EQ(text[10], 'T');
    EXPECT_EQ(text.substr(text.size() - 6), "+00:00");
}

TEST(Rfc3339, AddSecondsRefusesWhatATimePointCannotHold) {
    const TimePoint now(sys_days(2026y / 1 / 1));
    EXPECT_EQ(add_seconds_checked(now, 30), now + 30s);
    EXPECT_EQ(add_seconds_checked(now, -30), now - 30s);
    EXPECT_FALSE(add_seconds_checked(now, std::int64_t{1} << 40));
    EXPECT_FALSE(add_seconds_checked(now, std::numeric_limits<std::int64_t>::max()));
    EXPECT_FALSE(add_seconds_checked(now, std::numeric_limits<std::int64_t>::min()));
    // About 236 years: fits until 2262.
    EXPECT_TRUE(add_seconds_checked(now, 236LL * 365 * 86400));
    EXPECT_FALSE(add_seconds_checked(now, 240LL * 365 * 86400));
    // About 317 years back, to 1709: more seconds than fit in the type as nanoseconds, but the
    // instant itself fits.
    EXPECT_EQ(add_seconds_checked(now, -10'000'000'000), TimePoint(seconds(1'767'225'600 - 10'000'000'000)));
    EXPECT_EQ(add_seconds_checked(TimePoint::min() + 1s, -1), TimePoint::min());
    EXPECT_FALSE(add_seconds_checked(TimePoint::min() + 1s, -2));
}

TEST(Rfc3339, ReadsLenientlyAndComparesInstants) {
    const TimePoint base = at(2026y / 3 / 1, hours(12));
    struct Case {
        const char* text;
        std::optional<nanoseconds> from_base;  // nothing: refused
    };
    const Case cases[] = {
        {"2026-03-01T12:00:00+00:00", 0ns},
        {"2026-03-01t12:00:00Z", 0ns},
        {"2026-03-01 12:00:00z", 0ns},
        {"2026-03-01T20:00:00+08:00", 0ns},
        {"2026-03-01T11:30:00-00:30", 0ns},
        {"2026-03-01T12:00:00.5+00:00", milliseconds(500)},
        {"2026-03-01T12:00:00.1234567891234+00:00", nanoseconds(123'456'789)},
        {"2026-03-01T11:59:60+00:00", 0ns},
        {"2026-03-01T12:00:00+23:59", -(hours(23) + minutes(59))},
        {"2026-03-01T12:00:00+24:00", std::nullopt},
        {"2026-13-01T12:00:00+00:00", std::nullopt},
        {"2026-02-29T12:00:00+00:00", std::nullopt},
        {"2026-03-01T24:00:00+00:00", std::nullopt},
        {"2026-03-01T12:00:61+00:00", std::nullopt},
        {"2026-03-01T12:00:00", std::nullopt},
        {"2026-03-01T12:00:00.+00:00", std::nullopt},
        {"2026-03-01T12:00:00+0000", std::nullopt},
        {"2026-03-01T12:00:00+00:00 ", std::nullopt},
        {"2026-03-01", std::nullopt},
        {"", std::nullopt},
        {"2300-01-01T00:00:00+00:00", std::nullopt},  // beyond what the instant type holds
    };
    for (const auto& c : cases) {
        const auto parsed = parse_rfc3339(c.text);
        if (c.from_base) {
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(*parsed - base, *c.from_base) << c.text;
        } else {
            EXPECT_FALSE(parsed) << c.text;
        }
    }
    const TimePoint odd = base + nanoseconds(7);
    EXPECT_EQ(parse_rfc3339(format_rfc3339(odd)), odd);
}

}  // namespace
}  // namespace tarvelle
