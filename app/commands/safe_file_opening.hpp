#pragma once

// How a linked file is opened: only in ways that cannot run it. Scripts open as text, images and
// PDF files in their viewer, everything else is only shown in the file manager.

#include "commands/error.hpp"
#include "core/result.hpp"
#include "platform/file_opener/file_opener.hpp"

#include <filesystem>
#include <string_view>

namespace talvaro::commands {

inline constexpr std::string_view kLinkedFileNotOpened = "This linked file could not be opened.";

// The mode the file's name asks for: "Dockerfile" and "Makefile" as text, then the extension
// (ASCII case folded) by its table; no extension, an unknown one or one that is not UTF-8: Reveal.
platform::FileOpenMode file_open_mode(const std::filesystem::path& path);

// Opens `path` in file_open_mode(path); the opener's own error is not shown.
core::Result<void, CommandError> open_file(const platform::FileOpener& opener, const std::filesystem::path& path);

}  // namespace talvaro::commands
