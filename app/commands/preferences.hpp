#pragma once

// get_theme_source, set_theme_source and is_dark_theme over the shell's theme.

#include "commands/ipc_builder.hpp"
#include "shell/theme.hpp"

#include <memory>

namespace talvaro::commands {

inline constexpr std::string_view kThemeNotApplied = "The theme preference could not be applied";

// Binds the three commands; they run at once, on the main thread, with `state` from then on.
void bind_preferences_commands(CommandDispatcher& dispatcher, shell::ThemeHost host,
                               std::shared_ptr<shell::ThemeState> state);

}  // namespace talvaro::commands
