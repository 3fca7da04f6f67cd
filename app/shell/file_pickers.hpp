#pragma once

// The Host's file and folder pickers as the shell offers them: their dialogs belong to the main
// window, and once the shell's loop has ended (a quit, a stop signal) nothing would show or answer
// one, so every picker still pending lets its asker go then.

#include "platform/file_dialogs/gtk_file_dialogs.hpp"

#include <memory>

namespace talvaro::shell {

class Shell;

// On the main thread; `shell` outlives what it returns being asked for pickers.
std::shared_ptr<platform::GtkFileDialogs> make_file_pickers(Shell& shell);

}  // namespace talvaro::shell
