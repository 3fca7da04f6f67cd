#pragma once

// Opens a local file for the Host in a way chosen by the caller: with the viewer of its kind,
// as text, or only shown in the file manager.

#include "core/result.hpp"

#include <filesystem>
#include <string>

namespace talvaro::platform {

enum class FileOpenMode {
    Default,  // the desktop's viewer for the type the file's extension names
    TextEditor,  // the desktop's editor for plain text, whatever the file holds
    Reveal,  // the file shown, selected, in the file manager; never opened
};

// Why the file could not be handed on; the message is the desktop's own reason.
struct FileOpenerError {
    std::string message;

    const std::string& display() const noexcept { return message; }
};

class FileOpener {
public:
    virtual ~FileOpener() = default;

    // Returns once the handler has been started (not when it ends).
    virtual core::Result<void, FileOpenerError> open(const std::filesystem::path& path, FileOpenMode mode) const = 0;
};

}  // namespace talvaro::platform
