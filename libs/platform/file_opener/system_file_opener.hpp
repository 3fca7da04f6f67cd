#pragma once

// The desktop's handlers through GIO. Each mode launches the handler of a content type chosen
// here, never one the desktop guesses from the file's contents or its executable bit: a desktop
// asked to "open" a script may run it.
//  - TextEditor: the handler of "text/plain".
//  - Default: the handler of the type the extension names ("pdf", "png", "jpg"/"jpeg", "gif",
//    "webp"); any other extension is refused.
//  - Reveal: the file manager's org.freedesktop.FileManager1.ShowItems on the session bus with
//    the file's URI; when that fails, the handler of "inode/directory" with the containing folder.
// Handlers start with the path as an argument of their command line, never through a shell.

#include "platform/file_opener/file_opener.hpp"

#include <chrono>
#include <optional>
#include <string_view>

namespace talvaro::platform {

// The content type Default mode opens a file as, from its extension (ASCII case folded).
std::optional<std::string_view> viewer_content_type(const std::filesystem::path& path);

class SystemFileOpener final : public FileOpener {
public:
    // `reveal_timeout` bounds the wait for the file manager's answer.
    explicit SystemFileOpener(std::chrono::milliseconds reveal_timeout = std::chrono::seconds(5))
        : reveal_timeout_(reveal_timeout)
    {
    }

    core::Result<void, FileOpenerError> open(const std::filesystem::path& path, FileOpenMode mode) const override;

private:
    core::Result<void, FileOpenerError> reveal(const std::filesystem::path& path) const;

    std::chrono::milliseconds reveal_timeout_;
};

}  // namespace talvaro::platform
