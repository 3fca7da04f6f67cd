#pragma once

#include "commands/ipc_builder.hpp"
#include "logging/main_log.hpp"

#include <memory>

namespace talvaro::commands {

// record_renderer_diagnostic and record_renderer_lifecycle, writing to `log`.
void bind_renderer_diagnostic_commands(CommandDispatcher& dispatcher, std::shared_ptr<logging::MainLog> log);

}  // namespace talvaro::commands
