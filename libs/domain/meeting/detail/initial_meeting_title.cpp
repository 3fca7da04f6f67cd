/*
 * Turns a time stamp into the title text "Meeting on ..." in local time. The stamp is tried first
 * as RFC 3339, then as a time without offset; both readers share parse_date_time and its fixed
 * columns, and both lead to a time_t that local_tm and title_for render. A stamp that gives no
 * instant falls back to the caller's current time, and a fixed 1970 text covers the case where
 * that cannot be converted either. The time zone is process-wide C library state, refreshed before
 * the first conversion.
 */
#include "domain/meeting/detail/initial_meeting_title.hpp"

#include <cstdio>
#include <ctime>
#include <optional>
#include <set>
#include <vector>

namespace talvaro::domain {

namespace {

using std::chrono::system_clock;

struct WallTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count)
{
    if (at + count > text.size())
        return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool is_leap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// "YYYY-MM-DDTHH:MM:SS" with an optional fraction; `rest` is what follows it. Second 60 (a leap
// second) counts as 59: it belongs to the same minute.
std::optional<WallTime> parse_date_time(std::string_view text, std::string_view& rest, bool lower_case_t)
{
    auto year = digits(text, 0, 4);
    auto month = digits(text, 5, 2);
    auto day = digits(text, 8, 2);
    auto hour = digits(text, 11, 2);
    auto minute = digits(text, 14, 2);
    auto second = digits(text, 17, 2);
    // The second is read from columns 17 and 18, so once all six numbers are present the text has
    // at least 19 characters and the separator indexes are in range. The digit checks must stay
    // first in this condition.
    if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
        !(text[10] == 'T' || (lower_case_t && text[10] == 't')) || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    std::size_t end = 19;
    if (end < text.size() && text[end] == '.') {
        const std::size_t first_digit = ++end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        // A point needs at least one digit after it: "12:00:00.5" reads, "12:00:00." does not. The
        // fraction's value is dropped.
        if (end == first_digit)
            return std::nullopt;
    }
    // The month is checked before the day because days_in_month uses it as an array index.
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59 ||
        *second > 60)
        return std::nullopt;
    rest = text.substr(end);
    return WallTime{*year, *month, *day, *hour, *minute, *second == 60 ? 59 : *second};
}

// A date and time without offset, and nothing else.
std::optional<WallTime> parse_naive(std::string_view text)
{
    std::string_view rest;
    auto wall = parse_date_time(text, rest, false);
    if (!wall || !rest.empty())
        return std::nullopt;
    return wall;
}

std::int64_t days_from_civil(int year, int month, int day)
{
    // The year is counted from March, so January and February belong to the year before and a leap
    // day comes last.
    const std::int64_t y = month <= 2 ? year - 1 : year;
    // Division truncates toward zero, so a negative year is shifted first: January of year 0 has y
    // = -1 and lands in era -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and 719468 moves day 0 to 1970-01-01. That date
    // has y = 1969, era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

std::int64_t wall_as_utc_seconds(const WallTime& wall)
{
    return days_from_civil(wall.year, wall.month, wall.day) * 86400 + wall.hour * 3600 + wall.minute * 60 + wall.second;
}

// RFC 3339 read into whole seconds rather than a clock time point, so every four-digit year reads
// (the clock's nanoseconds span only about 1678 to 2261).
std::optional<std::time_t> parse_rfc3339_instant(std::string_view text)
{
    std::string_view rest;
    auto wall = parse_date_time(text, rest, true);
    if (!wall || rest.empty())
        return std::nullopt;
    std::int64_t offset_seconds = 0;
    if (rest == "Z" || rest == "z") {
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
        auto hours = digits(rest, 1, 2);
        auto minutes = digits(rest, 4, 2);
        if (!hours || !minutes || *hours > 23 || *minutes > 59)
            return std::nullopt;
        // The offset is later subtracted: 12:00 at "+02:00" gives 7200 seconds and so 10:00 UTC.
        offset_seconds = (*hours * 3600 + *minutes * 60) * (rest[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    return static_cast<std::time_t>(wall_as_utc_seconds(*wall) - offset_seconds);
}

std::optional<std::tm> local_tm(std::time_t instant)
{
    std::tm out{};
    if (localtime_r(&instant, &out) == nullptr)
        return std::nullopt;
    return out;
}

// The instants whose local rendering is `wall`: none in a gap, two in a repeated hour. Every
// offset the zone uses within a day of the wall time is tried, so zones whose offset changes
// without a daylight-saving flag are handled too.
std::optional<std::time_t> earliest_local_instant(const WallTime& wall)
{
    const std::int64_t as_utc = wall_as_utc_seconds(wall);
    std::set<long> offsets;
    // Half-hour steps over 30 hours each way collect the offsets in use around the wall time; the
    // set keeps each one once.
    for (std::int64_t probe = as_utc - 30 * 3600; probe <= as_utc + 30 * 3600; probe += 1800)
        if (auto tm = local_tm(static_cast<std::time_t>(probe)))
            offsets.insert(tm->tm_gmtoff);
    std::optional<std::time_t> earliest;
    for (long offset : offsets) {
        const auto candidate = static_cast<std::time_t>(as_utc - offset);
        auto tm = local_tm(candidate);
        // An offset counts only if its candidate renders back to the same wall time. When clocks
        // jump from 02:00 (+1 h) to 03:00 (+2 h), 02:30 yields candidates that render as 03:30 and
        // 01:30, so neither is kept.
        if (!tm || tm->tm_year + 1900 != wall.year || tm->tm_mon + 1 != wall.month || tm->tm_mday != wall.day ||
            tm->tm_hour != wall.hour || tm->tm_min != wall.minute || tm->tm_sec != wall.second)
            continue;
        if (!earliest || candidate < *earliest)
            earliest = candidate;
    }
    return earliest;
}

std::time_t to_time_t(system_clock::time_point instant)
{
    // Rounds down, so half a second before 1970 becomes -1 and not 0.
    return static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count());
}

std::string title_for(const std::tm& local)
{
    char text[64];
    std::snprintf(text, sizeof text, "Meeting on %04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    return text;
}

}  // namespace

std::string initial_meeting_title(std::string_view time_stamp, system_clock::time_point now)
{
    tzset();  // follow a changed TZ; localtime_r alone need not re-read it
    std::optional<std::time_t> instant;
    if (auto parsed = parse_rfc3339_instant(time_stamp))
        instant = parsed;
    else if (auto wall = parse_naive(time_stamp))
        instant = earliest_local_instant(*wall);
    // A wall time inside a clock gap leaves `instant` empty and, like an instant local_tm cannot
    // convert, goes on to `now`.
    if (instant)
        if (auto local = local_tm(*instant))
            return title_for(*local);
    auto local = local_tm(to_time_t(now));
    return local ? title_for(*local) : std::string("Meeting on 1970-01-01 00:00");
}

std::string initial_meeting_title(std::string_view time_stamp)
{
    return initial_meeting_title(time_stamp, system_clock::now());
}

}  // namespace talvaro::domain
