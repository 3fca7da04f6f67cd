#pragma once

// The one writer of the discussion engine's diagnostic lines.

#include "logging/main_log.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace talvaro::discussion::discussion_diagnostics {

// A debug line with `event` as its message and `fields` as its meta, with "subsystem" set to
// "discussion". Fields that are not a JSON object write nothing. Never fails.
void log(logging::MainLog& log, std::string_view event, nlohmann::json fields);

}  // namespace talvaro::discussion::discussion_diagnostics
