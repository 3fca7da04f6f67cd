#pragma once

// The text of one main-log line and its time stamp; the logger's own.

#include "logging/main_log.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace talvaro::logging {

// One line of the file, line feed included: {"level":…,"message":…,"meta":{…},"timestampMs":…}
// with the keys of every object in ascending byte order.
std::string format_line(LogLevel level, std::string_view message, const nlohmann::json& meta,
                        std::uint64_t timestamp_ms);

// Whole milliseconds since the Unix epoch by the wall clock; 0 before the epoch.
std::uint64_t wall_clock_milliseconds() noexcept;

}  // namespace talvaro::logging
