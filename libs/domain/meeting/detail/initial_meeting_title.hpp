#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace talvaro::domain {

// "Meeting on YYYY-MM-DD HH:MM" in the machine's local time zone. An RFC 3339 stamp is converted;
// a stamp without offset is taken as local wall time (the earlier instant when it repeats); an
// unreadable or nonexistent local time gives the current time.
std::string initial_meeting_title(std::string_view time_stamp);

// The same with an injected "now" for the fallback.
std::string initial_meeting_title(std::string_view time_stamp, std::chrono::system_clock::time_point now);

}  // namespace talvaro::domain
