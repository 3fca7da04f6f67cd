#pragma once

// The log line of a failed check.

#include "application_update/commands.hpp"

namespace talvaro::logging {
class MainLog;
}

namespace talvaro::application_update {

// For a failed status only: warn "update:check:failed" with the operation and the code's log word.
void log_check_failure(logging::MainLog& log, const UpdateStatus& outcome);

}  // namespace talvaro::application_update
