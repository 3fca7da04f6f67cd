#include "domain/meeting/detail/initial_meeting_title.hpp"
#include "support/environment_variable.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace talvaro::domain::title_test {

using namespace std::chrono;

bool berlin_zone_installed()
{
    test_support::ScopedTimeZone zone("Europe/Berlin");
    std::time_t summer = 1751371200;  // 2025-07-01T12:00:00Z
    std::tm local{};
    localtime_r(&summer, &local);
    return local.tm_gmtoff == 7200;
}

class BerlinTitleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!berlin_zone_installed())
            GTEST_SKIP() << "tzdata for Europe/Berlin is not installed";
        zone_.emplace("Europe/Berlin");
    }
    void TearDown() override { zone_.reset(); }

    std::optional<test_support::ScopedTimeZone> zone_;
};

// 2030-06-15T10:20:30Z, the fallback "now" in these tests: 12:20 in Berlin (summer time).
const system_clock::time_point kNow = system_clock::time_point{seconds{1907749230}};

struct TitleCase {
    std::string_view stamp;
    std::string_view title;
};

const TitleCase kBerlinCases[] = {
    // Stamps with an offset are shown in the local zone.
    {"2031-03-05T08:07:59.900Z", "Meeting on 2031-03-05 09:07"},
    {"2031-03-05T08:07:59.900+00:00", "Meeting on 2031-03-05 09:07"},
    {"2031-03-05T17:07:00+09:00", "Meeting on 2031-03-05 09:07"},
    {"2031-03-05T22:59:59.999Z", "Meeting on 2031-03-05 23:59"},
    {"2031-07-01T00:00:00Z", "Meeting on 2031-07-01 02:00"},
    // Spring forward in 2031: 02:00 CET becomes 03:00 CEST on 30 March (01:00Z).
    {"2031-03-30T00:59:59Z", "Meeting on 2031-03-30 01:59"},
    {"2031-03-30T01:00:00Z", "Meeting on 2031-03-30 03:00"},
    // Autumn back in 2031: 03:00 CEST becomes 02:00 CET on 26 October (01:00Z).
    {"2031-10-26T00:30:00Z", "Meeting on 2031-10-26 02:30"},
    {"2031-10-26T01:30:00Z", "Meeting on 2031-10-26 02:30"},
    // Wall-clock stamps without offset.
    {"2031-03-05T09:07:59", "Meeting on 2031-03-05 09:07"},
    {"2031-03-05T23:59:59.999", "Meeting on 2031-03-05 23:59"},
    {"2031-03-30T01:59:59", "Meeting on 2031-03-30 01:59"},
    {"2031-03-30T03:00:00", "Meeting on 2031-03-30 03:00"},
    // In the spring gap: the local time does not exist, so the current time is used.
    {"2031-03-30T02:30:00", "Meeting on 2030-06-15 12:20"},
    {"2031-03-30T02:00:00.5", "Meeting on 2030-06-15 12:20"},
    // In the repeated autumn hour: the earlier instant, rendered as the same wall time.
    {"2031-10-26T02:30:00", "Meeting on 2031-10-26 02:30"},
    // Unreadable stamps give the current time.
    {"", "Meeting on 2030-06-15 12:20"},
    {"yesterday", "Meeting on 2030-06-15 12:20"},
    {"2031-02-30T10:00:00", "Meeting on 2030-06-15 12:20"},
    {"2031-03-05 09:07:59", "Meeting on 2030-06-15 12:20"},
    {"2031-03-05T09:07", "Meeting on 2030-06-15 12:20"},
    {"2031-03-05T09:07:59.", "Meeting on 2030-06-15 12:20"},
};

TEST_F(BerlinTitleTest, TitlesAcrossOffsetsGapAndFold)
{
    for (const auto& c : kBerlinCases) {
        SCOPED_TRACE(c.stamp);
        EXPECT_EQ(initial_meeting_title(c.stamp, kNow), c.title);
    }
}

TEST(InitialMeetingTitle, ExampleInAFixedZone)
{
    test_support::ScopedTimeZone zone("UTC-01:00");  // POSIX sign: one hour east of UTC
    EXPECT_EQ(initial_meeting_title("2031-03-05T08:07:59.900Z", kNow), "Meeting on 2031-03-05 09:07");
    EXPECT_EQ(initial_meeting_title("2031-03-05T08:07:59", kNow), "Meeting on 2031-03-05 08:07");
}

TEST(InitialMeetingTitle, EveryFourDigitYearAndLeapSecondsKeepTheirMinute)
{
    test_support::ScopedTimeZone zone("UTC-01:00");
    const TitleCase cases[] = {
        {"0999-01-01T00:00:00Z", "Meeting on 0999-01-01 01:00"},
        {"1600-02-29T10:15:00.5-02:00", "Meeting on 1600-02-29 13:15"},
        {"2300-01-01T00:30:00+02:00", "Meeting on 2299-12-31 23:30"},
        {"9999-12-31T22:59:59.999999999999Z", "Meeting on 9999-12-31 23:59"},
        {"2031-06-30T23:59:60Z", "Meeting on 2031-07-01 00:59"},
        {"2031-06-30T23:59:60.5", "Meeting on 2031-06-30 23:59"},
        {"0999-01-01T00:00:00", "Meeting on 0999-01-01 00:00"},
        {"2031-06-30T23:59:61Z", "Meeting on 2030-06-15 11:20"},
        {"2031-06-30T23:59:00+24:00", "Meeting on 2030-06-15 11:20"},
        {"2031-06-30T23:59:00+0100", "Meeting on 2030-06-15 11:20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp);
        EXPECT_EQ(initial_meeting_title(c.stamp, kNow), c.title);
    }
}

TEST(InitialMeetingTitle, WithoutInjectedNowUsesTheClock)
{
    test_support::ScopedTimeZone zone("UTC");
    const auto before = initial_meeting_title("", system_clock::now());
    const auto title = initial_meeting_title("not a time");
    const auto after = initial_meeting_title("", system_clock::now());
    EXPECT_TRUE(title == before || title == after) << title;
    EXPECT_TRUE(title.starts_with("Meeting on "));
    EXPECT_EQ(title.size(), std::string_view("Meeting on 2031-03-05 09:07").size());
}

}  // namespace talvaro::domain::title_test
