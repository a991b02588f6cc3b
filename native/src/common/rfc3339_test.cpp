#include "common/rfc3339.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

namespace tarvelle {
namespace {

using namespace std::chrono;

Instant at(sys_days day, nanoseconds offset) { return to_instant(day + offset); }

constexpr Instant kFirst{-8'334'632'851'200, 0};
constexpr Instant kLast{8'210'298'412'799, 999'999'999};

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
    EXPECT_EQ(format_rfc3339(to_instant(sys_time<nanoseconds>(-1ns))),
              "1969-12-31T23:59:59.999999999+00:00");
    EXPECT_EQ(format_rfc3339(to_instant(sys_time<nanoseconds>(-1s))), "1969-12-31T23:59:59+00:00");
}

TEST(Rfc3339, NowIsUtcText) {
    const auto text = now_rfc3339();
    ASSERT_GE(text.size(), 25u);
    EXPECT_EQ(text[10], 'T');
    EXPECT_EQ(text.substr(text.size() - 6), "+00:00");
}

// Every date a four-digit year can hold is written as the standard calendar has it, and read back.
TEST(Rfc3339, FourDigitYearsAreWrittenAsTheCalendarHasThem) {
    const auto first = sys_days(year(0) / 1 / 1).time_since_epoch().count();
    const auto last = sys_days(year(9999) / 12 / 31).time_since_epoch().count();
    for (auto day = first; day <= last; day += 7) {
        const std::int64_t second = ((day * 7919) % 86'400 + 86'400) % 86'400;
        const year_month_day date{sys_days(days(day))};
        char want[40];
        std::snprintf(want, sizeof want, "%04d-%02u-%02uT%02d:%02d:%02d+00:00", int(date.year()),
                      unsigned(date.month()), unsigned(date.day()), int(second / 3600),
                      int(second / 60 % 60), int(second % 60));
        const Instant instant{std::int64_t(day) * 86'400 + second, 0};
        ASSERT_EQ(format_rfc3339(instant), want);
        const Instant odd{instant.seconds, std::int32_t((day % 1000 + 1000) % 1000 * 999'999)};
        ASSERT_EQ(parse_rfc3339(format_rfc3339(odd)), odd) << format_rfc3339(odd);
    }
}

TEST(Rfc3339, TheRangeReachesAboutTwoHundredAndSixtyThousandYearsEitherWay) {
    struct Case {
        const char* text;
        Instant instant;
    };
    const Case cases[] = {
        {"0000-01-01T00:00:00+00:00", {-62'167'219'200, 0}},
        {"1677-09-21T00:12:43.145224192+00:00", {-9'223'372'037, 145'224'192}},
        {"2262-04-11T23:47:16.854775808+00:00", {9'223'372'036, 854'775'808}},
        {"9999-12-31T23:59:59.999999999+00:00", {253'402'300'799, 999'999'999}},
        // Past four digits: ISO 8601's expanded year, a sign and at least four digits.
        {"+10000-01-01T00:00:00+00:00", {253'402'300'800, 0}},
        {"-0001-12-31T23:59:59+00:00", {-62'167'219'201, 0}},
        {"+262143-12-31T23:59:59.999999999+00:00", kLast},
        {"-262144-01-01T00:00:00+00:00", kFirst},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339(c.instant), c.text);
        EXPECT_EQ(parse_rfc3339(c.text), c.instant) << c.text;
    }
}

TEST(Rfc3339, AddSecondsRefusesWhatCannotBeHeld) {
    const Instant now = at(2026y / 1 / 1, 0ns);
    constexpr std::int64_t year = 31'556'952;  // 400 Gregorian years hold 146097 days
    EXPECT_EQ(add_seconds_checked(now, 30), (Instant{now.seconds + 30, 0}));
    EXPECT_EQ(add_seconds_checked(now, -30), (Instant{now.seconds - 30, 0}));
    EXPECT_EQ(format_rfc3339(*add_seconds_checked(now, 400 * year)), "2426-01-01T00:00:00+00:00");
    EXPECT_EQ(format_rfc3339(*add_seconds_checked(now, 260'000 * year)),
              "+262026-01-01T00:00:00+00:00");
    EXPECT_EQ(format_rfc3339(*add_seconds_checked(now, -260'000 * year)),
              "-257974-01-01T00:00:00+00:00");
    EXPECT_FALSE(add_seconds_checked(now, 270'000 * year));
    EXPECT_FALSE(add_seconds_checked(now, -270'000 * year));
    EXPECT_FALSE(add_seconds_checked(now, std::numeric_limits<std::int64_t>::max()));
    EXPECT_FALSE(add_seconds_checked(now, std::numeric_limits<std::int64_t>::min()));
    EXPECT_EQ(add_seconds_checked(kLast, 0), kLast);
    EXPECT_FALSE(add_seconds_checked(kLast, 1));
    EXPECT_FALSE(add_seconds_checked(kFirst, -1));
}

TEST(Rfc3339, ReadsLenientlyAndComparesInstants) {
    const sys_time<nanoseconds> base = sys_days(2026y / 3 / 1) + hours(12);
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
        // A year that four digits hold has only that form.
        {"+2026-03-01T12:00:00+00:00", std::nullopt},
        {"-0000-03-01T12:00:00+00:00", std::nullopt},
        {"+02026-03-01T12:00:00+00:00", std::nullopt},
        {"12026-03-01T12:00:00+00:00", std::nullopt},
        {"+262144-01-01T00:00:00+00:00", std::nullopt},
        {"-262144-01-01T00:00:00+00:01", std::nullopt},
        {"+12026-02-29T12:00:00+00:00", std::nullopt},
        {"+1000000-01-01T00:00:00+00:00", std::nullopt},
        {"+-2026-03-01T12:00:00+00:00", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_rfc3339(c.text);
        if (c.from_base) {
            EXPECT_EQ(parsed, to_instant(base + *c.from_base)) << c.text;
        } else {
            EXPECT_FALSE(parsed) << c.text;
        }
    }
    // A leap year past four digits has its 29 February.
    EXPECT_TRUE(parse_rfc3339("+12028-02-29T00:00:00+00:00"));
    const Instant odd = to_instant(base + nanoseconds(7));
    EXPECT_EQ(parse_rfc3339(format_rfc3339(odd)), odd);
}

}  // namespace
}  // namespace tarvelle
