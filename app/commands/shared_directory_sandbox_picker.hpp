#pragma once

// The folder picker of the shared-directory commands.

#include "commands/error.hpp"
#include "core/result.hpp"
#include "platform/file_dialogs/file_dialogs.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace talvaro::commands {

inline constexpr std::string_view kFolderDialogNoResult = "The folder selection dialog did not return a result.";

// Opens the several-folder picker and waits for its answer: the chosen folders in the picker's
// order, nothing when the Host cancelled. An entry without a local path fails with the picker's
// text; a picker that ends without answering (or a stop request) with kFolderDialogNoResult.
core::Result<std::optional<std::vector<std::filesystem::path>>, CommandError>
pick_folders(platform::FileDialogs& dialogs, std::stop_token stop = {});

}  // namespace talvaro::commands
