/*
 * Converts between system_clock time points and RFC 3339 text or Unix milliseconds. Formatting
 * splits a time into UTC calendar fields, prints the part down to seconds and then adds the
 * fraction and zone suffix that tell the two forms apart. Parsing goes the other way, with small
 * readers that consume a view from the front, and then folds date, time and offset into one count
 * since the epoch.
 */
#include "core/time_format.hpp"

#include <cstdio>
#include <limits>

namespace talvaro::core {

namespace {

using std::chrono::system_clock;

struct CivilTime {
    int year;
    unsigned month;
    unsigned day;
    long long hours;
    long long minutes;
    long long seconds;
    long long nanoseconds;
};

// Rounding down to the day, not toward zero, keeps the time of day non-negative before 1970: one
// nanosecond before the epoch falls on 1969-12-31 at 23:59:59.999999999.
CivilTime civil_time_of(system_clock::time_point tp)
{
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch());
    const auto day_start = std::chrono::floor<std::chrono::days>(since_epoch);
    const std::chrono::year_month_day date{std::chrono::sys_days{day_start}};
    const std::chrono::hh_mm_ss clock{since_epoch - day_start};
    return CivilTime{
        static_cast<int>(date.year()),     static_cast<unsigned>(date.month()),
        static_cast<unsigned>(date.day()), clock.hours().count(),
        clock.minutes().count(),           clock.seconds().count(),
        clock.subseconds().count(),
    };
}

std::string format_date_time(const CivilTime& t)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld", t.year, t.month, t.day, t.hours, t.minutes,
                  t.seconds);
    return text;
}

// Reads exactly `count` decimal digits.
bool read_digits(std::string_view& text, std::size_t count, long long* value)
{
    if (text.size() < count)
        return false;
    long long result = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + (c - '0');
    }
    // Text is consumed and the value stored only after every digit has passed, so a failed read
    // changes neither.
    text.remove_prefix(count);
    *value = result;
    return true;
}

// Consumes the character only on a match, which lets callers try alternatives in turn, such as 'T'
// and then 't'.
bool read_char(std::string_view& text, char expected)
{
    if (text.empty() || text.front() != expected)
        return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

std::string format_rfc3339_millis_utc(system_clock::time_point tp)
{
    const auto t = civil_time_of(tp);
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(t.nanoseconds / 1'000'000));
    return format_date_time(t) + fraction + "Z";
}

std::string format_rfc3339_auto_utc(system_clock::time_point tp)
{
    const auto t = civil_time_of(tp);
    std::string text = format_date_time(t);
    // Stays empty for a whole second. Otherwise the coarsest unit that divides evenly is chosen:
    // 678'901'000 ns is not whole milliseconds but is whole microseconds, giving ".678901",
    // zero-padded to its width.
    char fraction[32] = "";
    if (t.nanoseconds == 0)
        ;
    else if (t.nanoseconds % 1'000'000 == 0)
        std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(t.nanoseconds / 1'000'000));
    else if (t.nanoseconds % 1'000 == 0)
        std::snprintf(fraction, sizeof fraction, ".%06d", static_cast<int>(t.nanoseconds / 1'000));
    else
        std::snprintf(fraction, sizeof fraction, ".%09d", static_cast<int>(t.nanoseconds));
    text += fraction;
    text += "+00:00";
    return text;
}

std::optional<system_clock::time_point> parse_rfc3339(std::string_view text)
{
    long long year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
    if (!read_digits(text, 4, &year) || !read_char(text, '-') || !read_digits(text, 2, &month) ||
        !read_char(text, '-') || !read_digits(text, 2, &day))
        return std::nullopt;
    if (!read_char(text, 'T') && !read_char(text, 't'))
        return std::nullopt;
    if (!read_digits(text, 2, &hours) || !read_char(text, ':') || !read_digits(text, 2, &minutes) ||
        !read_char(text, ':') || !read_digits(text, 2, &seconds))
        return std::nullopt;
    // A second of 60 is accepted at any minute and simply carries over in the sum below: 23:59:60
    // becomes 00:00:00 of the next day.
    if (hours > 23 || minutes > 59 || seconds > 60)  // 60: a leap second
        return std::nullopt;

    long long nanoseconds = 0;
    if (read_char(text, '.')) {
        std::size_t digits = 0;
        long long scale = 100'000'000;
        // Each digit is weighted by its place, so "678" adds 600'000'000, 70'000'000 and
        // 8'000'000. After nine digits the scale has become 0, and further digits are consumed
        // without effect.
        while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
            nanoseconds += (text.front() - '0') * scale;
            scale /= 10;
            text.remove_prefix(1);
            ++digits;
        }
        // A point must be followed by at least one digit.
        if (digits == 0)
            return std::nullopt;
    }

    long long offset_minutes = 0;
    if (read_char(text, 'Z') || read_char(text, 'z')) {
    } else if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        const bool negative = text.front() == '-';
        text.remove_prefix(1);
        long long offset_hours = 0, offset_mins = 0;
        if (!read_digits(text, 2, &offset_hours) || !read_char(text, ':') || !read_digits(text, 2, &offset_mins))
            return std::nullopt;
        if (offset_hours > 23 || offset_mins > 59)
            return std::nullopt;
        offset_minutes = (offset_hours * 60 + offset_mins) * (negative ? -1 : 1);
    } else {
        return std::nullopt;
    }
    // Anything left after the zone makes the whole text invalid.
    if (!text.empty())
        return std::nullopt;

    const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(year)},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    // Catches what the digit counts let through, such as month 13 or 30 February.
    if (!date.ok())
        return std::nullopt;
    const long long days = std::chrono::sys_days{date}.time_since_epoch().count();
    // system_clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
    constexpr long long kLimitDays = std::numeric_limits<long long>::max() / 86'400'000'000'000LL - 1;
    if (days > kLimitDays || days < -kLimitDays)
        return std::nullopt;
    // The offset is how far local time is ahead of UTC, so it is subtracted: 03:04 at +02:00 has
    // an offset of 120 minutes and means 01:04 UTC.
    const long long total_seconds = days * 86'400 + hours * 3'600 + minutes * 60 + seconds - offset_minutes * 60;
    const auto since_epoch = std::chrono::seconds{total_seconds} + std::chrono::nanoseconds{nanoseconds};
    return system_clock::time_point{std::chrono::duration_cast<system_clock::duration>(since_epoch)};
}

std::int64_t unix_millis(system_clock::time_point tp)
{
    // Rounds down also before 1970: 1.5 ms before the epoch gives -2, not -1.
    return std::chrono::floor<std::chrono::milliseconds>(tp.time_since_epoch()).count();
}

std::string now_rfc3339_millis_utc()
{
    return format_rfc3339_millis_utc(system_clock::now());
}

std::string now_rfc3339_auto_utc()
{
    return format_rfc3339_auto_utc(system_clock::now());
}

std::int64_t now_unix_millis()
{
    return unix_millis(system_clock::now());
}

}  // namespace talvaro::core
