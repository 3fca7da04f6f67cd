#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::core {

// "2026-01-02T03:04:05.678Z": always three fractional digits (truncated), letter Z.
std::string format_rfc3339_millis_utc(std::chrono::system_clock::time_point tp);

// "2026-01-02T03:04:05.678901+00:00": no fraction when the sub-second part is zero, otherwise
// 3, 6 or 9 digits, whichever is the fewest that holds the nanoseconds exactly.
std::string format_rfc3339_auto_utc(std::chrono::system_clock::time_point tp);

// The current time in each of the two forms above, one helper per form.
std::string now_rfc3339_millis_utc();
std::string now_rfc3339_auto_utc();

// Reads an RFC 3339 date-time: "T" (or "t"), seconds with an optional fraction of any length
// (digits beyond nanoseconds are dropped), and "Z"/"z" or a numeric offset "+hh:mm"/"-hh:mm".
// Reads back both forms written above. nullopt when the text is not such a time stamp.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

// Milliseconds since the Unix epoch (floored; negative before 1970).
std::int64_t unix_millis(std::chrono::system_clock::time_point tp);
std::int64_t now_unix_millis();

}  // namespace talvaro::core
