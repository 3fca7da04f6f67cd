#pragma once

// The native pickers through which the Host chooses files and folders of their own. Each opens
// with the dialog's default settings (no title, no type filter, no starting folder) and answers
// once, through the one-shot sender it is given, when the Host closes it.

#include "core/oneshot.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvaro::platform {

// Why a chosen entry has no local path (a remote location, say); the text is the dialog's.
struct FileDialogError {
    std::string message;

    const std::string& display() const noexcept { return message; }
};

// One entry the Host chose, in the dialog's order.
using ChosenEntry = core::Result<std::filesystem::path, FileDialogError>;
// Nothing when the Host cancelled.
using FileDialogAnswer = std::optional<std::vector<ChosenEntry>>;

class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    // A picker of several files. A sender dropped unsent means the dialog gave no answer.
    virtual void choose_files(core::OneshotSender<FileDialogAnswer> answer) = 0;
    // A picker of several folders.
    virtual void choose_folders(core::OneshotSender<FileDialogAnswer> answer) = 0;
};

}  // namespace talvaro::platform
