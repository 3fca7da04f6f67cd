#pragma once

// Binds the interface's commands to the context's services: the one place a command body is
// attached, one line per group of commands.

#include "app/application_context.hpp"

namespace talvaro::app {

// Called by the set-up step once the services exist and before the main window does.
void bind_application_commands(ApplicationContext& context);

}  // namespace talvaro::app
