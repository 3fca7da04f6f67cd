#pragma once

// What the set-up step needs of the application shell: where events for the interface go, the
// Host's file picker, and the three shell steps that end the set-up (main window, theme, menu).
// The shell implements it; the set-up step calls it on the thread the set-up runs on.

#include "commands/events.hpp"
#include "commands/ipc_builder.hpp"
#include "commands/update_installation.hpp"
#include "core/result.hpp"
#include "platform/file_dialogs/file_dialogs.hpp"
#include "shell/shell_error.hpp"

#include <memory>
#include <string>

namespace talvaro::app {

// A failed shell step, in the shell's own words.
using ShellError = shell::ShellError;
using ShellErrorKind = shell::ShellErrorKind;

class ShellHooks {
public:
    virtual ~ShellHooks() = default;

    // Delivers typed and plain events to every listener of the interface; shared with every
    // service that emits, so it must stay usable from any thread for as long as they live.
    virtual std::shared_ptr<commands::EventSink> event_sink() = 0;
    // The dispatcher of the interface's commands, where the set-up binds the bodies of its
    // services; it outlives the context.
    virtual commands::CommandDispatcher& dispatcher() = 0;
    // The two steps of the shell a restart into an installed update takes: confirm the exit, then
    // end the application through its ordinary exit. From any thread.
    virtual commands::ApplicationRestart application_restart() = 0;
    // The Host's file and folder pickers, for attachments and shared directories.
    virtual std::shared_ptr<platform::FileDialogs> file_dialogs() = 0;

    // Creates the main window, hidden: it shows itself once its page has loaded.
    virtual core::Result<void, ShellError> create_main_window() = 0;
    // Applies the stored theme and keeps its state for the theme commands.
    virtual core::Result<void, ShellError> initialize_theme() = 0;
    // Installs the application menu.
    virtual core::Result<void, ShellError> install_app_menu() = 0;
};

}  // namespace talvaro::app
