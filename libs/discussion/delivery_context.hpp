#pragma once

// What every delivery task needs from its owner: the runner its detached tasks run on and the log
// its diagnostics go to.

#include "core/task_runner.hpp"
#include "logging/main_log.hpp"

#include <memory>

namespace talvaro::discussion {

struct DeliveryContext {
    std::shared_ptr<core::TaskRunner> tasks;
    std::shared_ptr<logging::MainLog> log;  // never null
};

}  // namespace talvaro::discussion
