#include "core/time_format.hpp"

#include <gtest/gtest.h>

namespace talvaro::core {
namespace {

using namespace std::chrono;

system_clock::time_point at(sys_days date, nanoseconds within_day)
{
    return system_clock::time_point{duration_cast<system_clock::duration>(date.time_since_epoch() + within_day)};
}

constexpr auto kSample = hours(3) + minutes(4) + seconds(5);

struct FormatCase {
    nanoseconds fraction;
    std::string_view millis_z;
    std::string_view auto_offset;
};

const FormatCase kFormatCases[] = {
    {nanoseconds(0), "2026-01-02T03:04:05.000Z", "2026-01-02T03:04:05+00:00"},
    {milliseconds(678), "2026-01-02T03:04:05.678Z", "2026-01-02T03:04:05.678+00:00"},
    {microseconds(678901), "2026-01-02T03:04:05.678Z", "2026-01-02T03:04:05.678901+00:00"},
    {nanoseconds(678901234), "2026-01-02T03:04:05.678Z", "2026-01-02T03:04:05.678901234+00:00"},
    {microseconds(500), "2026-01-02T03:04:05.000Z", "2026-01-02T03:04:05.000500+00:00"},
    {nanoseconds(1), "2026-01-02T03:04:05.000Z", "2026-01-02T03:04:05.000000001+00:00"},
    {milliseconds(100), "2026-01-02T03:04:05.100Z", "2026-01-02T03:04:05.100+00:00"},
    {nanoseconds(999999999), "2026-01-02T03:04:05.999Z", "2026-01-02T03:04:05.999999999+00:00"},
};

TEST(TimeFormatting, WritesBothRfc3339Forms)
{
    for (const auto& c : kFormatCases) {
        SCOPED_TRACE(c.auto_offset);
        const auto tp = at(sys_days{2026y / January / 2}, kSample + c.fraction);
        EXPECT_EQ(format_rfc3339_millis_utc(tp), c.millis_z);
        EXPECT_EQ(format_rfc3339_auto_utc(tp), c.auto_offset);
    }
}

TEST(TimeFormatting, BeforeTheEpochTruncatesTowardsThePast)
{
    const auto tp = system_clock::time_point{} - milliseconds(1);
    EXPECT_EQ(format_rfc3339_millis_utc(tp), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(format_rfc3339_auto_utc(tp), "1969-12-31T23:59:59.999+00:00");
    EXPECT_EQ(unix_millis(tp), -1);
    EXPECT_EQ(unix_millis(system_clock::time_point{} - nanoseconds(1)), -1);
}

TEST(TimeFormatting, LeapDayAndYearEnd)
{
    EXPECT_EQ(format_rfc3339_millis_utc(at(sys_days{2024y / February / 29}, hours(23) + minutes(59) + seconds(59))),
              "2024-02-29T23:59:59.000Z");
    EXPECT_EQ(format_rfc3339_auto_utc(at(sys_days{1999y / December / 31}, nanoseconds(0))),
              "1999-12-31T00:00:00+00:00");
}

TEST(TimeParsing, ReadsBackWhatWasWritten)
{
    for (const auto& c : kFormatCases) {
        const auto tp = at(sys_days{2026y / January / 2}, kSample + c.fraction);
        EXPECT_EQ(parse_rfc3339(format_rfc3339_auto_utc(tp)), tp) << c.auto_offset;
        EXPECT_EQ(parse_rfc3339(format_rfc3339_millis_utc(tp)), floor<milliseconds>(tp)) << c.millis_z;
    }
}

TEST(TimeParsing, AppliesNumericOffsets)
{
    const auto utc = at(sys_days{2026y / January / 2}, kSample);
    EXPECT_EQ(parse_rfc3339("2026-01-02T12:04:05+09:00"), utc);
    EXPECT_EQ(parse_rfc3339("2026-01-01T21:34:05-05:30"), utc);
    EXPECT_EQ(parse_rfc3339("2026-01-02t03:04:05z"), utc);
    EXPECT_EQ(parse_rfc3339("2026-01-02T03:04:05.1234567891Z"), utc + nanoseconds(123456789));
}

TEST(TimeParsing, RefusesMalformedText)
{
    constexpr std::string_view kBad[] = {
        "",
        "2026-01-02",
        "2026-01-02T03:04:05",
        "2026-01-02 03:04:05Z",
        "2026-1-02T03:04:05Z",
        "2026-13-01T00:00:00Z",
        "2026-02-30T00:00:00Z",
        "2026-01-02T24:00:00Z",
        "2026-01-02T03:60:00Z",
        "2026-01-02T03:04:05.Z",
        "2026-01-02T03:04:05+0900",
        "2026-01-02T03:04:05+24:00",
        "2026-01-02T03:04:05Zjunk",
        "2026-01-02T03:04:05.678Z ",
    };
    for (auto text : kBad)
        EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
}

TEST(TimeFormatting, NowInEachFormReadsBackAsTheCurrentTime)
{
    struct Case {
        const char* name;
        std::string (*now_text)();
        bool millis_form;
    };
    const Case kCases[] = {{"millis", now_rfc3339_millis_utc, true}, {"auto", now_rfc3339_auto_utc, false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto before = floor<milliseconds>(system_clock::now());
        const auto text = c.now_text();
        const auto after = system_clock::now();
        const auto read = parse_rfc3339(text);
        ASSERT_TRUE(read) << text;
        EXPECT_GE(*read, before);
        EXPECT_LE(*read, after);
        // Each helper writes its own form: a "Z" with three digits, or "+00:00".
        EXPECT_EQ(text.ends_with('Z'), c.millis_form) << text;
        EXPECT_EQ(text.ends_with("+00:00"), !c.millis_form) << text;
        if (c.millis_form)
            EXPECT_EQ(text, format_rfc3339_millis_utc(*read));
        else
            EXPECT_EQ(text, format_rfc3339_auto_utc(*read));
    }
}

TEST(UnixMillis, CountsFromTheEpoch)
{
    EXPECT_EQ(unix_millis(system_clock::time_point{} + milliseconds(1234) + microseconds(999)), 1234);
    const auto before = unix_millis(system_clock::now());
    const auto now = now_unix_millis();
    EXPECT_GE(now, before);
    EXPECT_GT(now, 1'700'000'000'000);
}

}  // namespace
}  // namespace talvaro::core
