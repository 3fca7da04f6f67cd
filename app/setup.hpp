#pragma once

// The set-up step: builds every service of the application in the start-up order, binds the
// interface's commands to them and ends with the shell's main window, theme and menu.

#include "app/application_context.hpp"
#include "app/shell_hooks.hpp"
#include "core/result.hpp"

#include <memory>
#include <string_view>

namespace talvaro::app {

// The application's own version, as semantic version text.
inline constexpr std::string_view kApplicationVersion = TALVARO_VERSION;

// Runs once per process on the shell's main thread, before any window exists. A failed step ends
// the set-up at once with its error, the context built so far torn down; only the agent
// installation step may fail without stopping it (its commands then answer that it could not be
// initialized).
core::Result<std::unique_ptr<ApplicationContext>, ApplicationStartError>
setup_application(ShellHooks& shell, ApplicationContextOptions options = {});

}  // namespace talvaro::app
