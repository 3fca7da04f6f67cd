#pragma once

// Whole-file reads and writes for checking what the code under test left on disk.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace talvaro::test_support {

// The file's bytes; empty when it cannot be opened, so a poll can wait for a file to appear.
std::string read_file(const std::filesystem::path& path);

// Replaces the file's content with `bytes`, creating it when absent.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Writes `script` to `path`, making its folder, as a program only its owner may read, write and run.
void write_executable(const std::filesystem::path& path, std::string_view script);

// The permission bits (07777) of what `path` names, following links; a failed stat is a test failure.
mode_t file_mode(const std::filesystem::path& path);

}  // namespace talvaro::test_support
