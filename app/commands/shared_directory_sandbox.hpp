#pragma once

// The Host's selection of directories shared with later meetings: reading it, adding folders
// from the picker, removing one, and the picker on its own for the interface.

#include "commands/error.hpp"
#include "commands/ipc_builder.hpp"
#include "common_skills/shared_directory_sandbox/shared_directory_sandbox_service.hpp"
#include "core/result.hpp"
#include "platform/file_dialogs/file_dialogs.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::commands {

inline constexpr std::string_view kSharedDirectorySelectionChanged = "The shared directory selection has changed.";

struct SharedDirectoryCommandState {
    // The same service the file links ask for a meeting's shared directories.
    std::shared_ptr<common_skills::SharedDirectorySandboxService> service;
};

// The reply of the commands that read or change the selection.
struct SharedDirectoryConfiguration {
    std::vector<std::string> directories;  // not UTF-8 where a path was not: replaced by U+FFFD
    bool applies_on_next_meeting = true;  // a change reaches only meetings started afterwards
};

nlohmann::ordered_json to_wire(const SharedDirectoryConfiguration& configuration);

CommandError command_error(const common_skills::SharedDirectoryError& error);

SharedDirectoryConfiguration configuration(common_skills::SharedDirectorySandboxService& service);

// Appends the picked folders (canonical where they resolve) that are not already selected, in
// the picker's order; nothing picked leaves the selection alone.
core::Result<SharedDirectoryConfiguration, CommandError>
add(common_skills::SharedDirectorySandboxService& service,
    const std::optional<std::vector<std::filesystem::path>>& picked);

// Takes `directory` (compared as a path) out of the selection; removing the last one clears it.
core::Result<SharedDirectoryConfiguration, CommandError>
remove_shared_directory(common_skills::SharedDirectorySandboxService& service, std::string_view directory);

// get_shared_directory, add_shared_directories, remove_shared_directory and
// pick_shared_directories; `dialogs` is the shell's picker facility.
void bind_shared_directory_commands(CommandDispatcher& dispatcher,
                                    std::shared_ptr<const SharedDirectoryCommandState> state,
                                    std::shared_ptr<platform::FileDialogs> dialogs);

}  // namespace talvaro::commands
