#pragma once

// Closing the main window and ending the application wait for the Host's confirmation in the
// page: each request is held back and announced as "application-exit-requested" with the bare
// JSON string "close" or "quit"; the page confirms with `complete_application_exit`.

#include "commands/error.hpp"
#include "commands/ipc_builder.hpp"
#include "core/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::shell {

class Shell;

enum class ApplicationExitAction { Close, Quit };

std::string_view wire_word(ApplicationExitAction action) noexcept;
// Exactly "close" or "quit"; any other text, another case included, is none.
std::optional<ApplicationExitAction> read_application_exit_action(const nlohmann::json& value);

// The payload of "application-exit-requested": its JSON is the action's word alone.
struct ApplicationExitRequested {
    ApplicationExitAction action;
};

// The mark set by a confirmed quit and by the update before its restart; never cleared. Stored
// with release and read with acquire ordering, so another thread may set it before asking to end.
struct ApplicationExitState {
    std::atomic<bool> exit_confirmed{false};
};

// One event of the run loop the exit handling looks at.
struct RunEvent {
    enum class Kind { ExitRequested, CloseRequested };
    Kind kind;
    std::string window_label;  // the window asked to close
};

// True when the event is held back (and announced); false lets it take its course. Main thread.
bool handle_event(Shell& shell, const RunEvent& event);

// After the Host confirmed: quit marks the exit confirmed and ends the application with code 0;
// close destroys the main window without a further close request (nothing when there is none).
core::Result<void, commands::CommandError> complete_application_exit(Shell& shell, ApplicationExitState& state,
                                                                     ApplicationExitAction action);

// Binds `complete_application_exit` on `dispatcher`, with the shell's ApplicationExitState.
void bind_application_exit_command(commands::CommandDispatcher& dispatcher, Shell& shell);

}  // namespace talvaro::shell
