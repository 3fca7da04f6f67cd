#pragma once

// The daily update check: the first at once (or one period later when a kept update was just
// restored), then one on a fixed grid of whole periods. A tick missed while a check ran is
// skipped, not made up; a tick while the service is busy is lost.

#include <chrono>
#include <memory>
#include <stop_token>

namespace talvaro::application_update {

class UpdateService;

struct ScheduleSettings {
    std::chrono::steady_clock::duration period = std::chrono::hours(24);
};

// Runs until `stop` is requested, waiting for each check to end before the next tick. Meant to be
// the body of a thread of its own.
void start_checks(std::shared_ptr<UpdateService> service, bool restored, std::stop_token stop,
                  ScheduleSettings settings = {});

}  // namespace talvaro::application_update
