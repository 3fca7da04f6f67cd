#pragma once

// The Host's stored preferences: "preferences.json" in the application data directory, which
// holds the colour theme.

#include "core/file.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::main {

enum class ThemeSource { Light, Dark, System };

// "light", "dark" or "system".
std::string_view theme_source_word(ThemeSource source) noexcept;
// Exactly one of the three lower-case words; anything else is none.
std::optional<ThemeSource> read_theme_source_word(std::string_view word) noexcept;

inline constexpr std::string_view kPreferencesFileName = "preferences.json";
// A larger file counts as unreadable.
inline constexpr std::size_t kPreferencesFileSizeLimit = std::size_t{1} << 20;

// The file's text for `source`: pretty-printed with two spaces and a final line feed.
std::string preferences_file_text(ThemeSource source);

// The stored choice in `text`, or none when the text is not a preferences file: `theme` is
// required and may appear once, other members are ignored, nothing but white space may follow.
std::optional<ThemeSource> read_preferences_file(std::string_view text);

// The preferences of one data directory, recorded once.
class Preferences {
public:
    // Creates the directory and its missing parents (0777 less the file-creation mask) and records
    // it unless a directory is recorded already; the file is neither read nor created.
    core::Result<void, core::FileError> initialize(const std::filesystem::path& data_directory);

    std::optional<std::filesystem::path> data_directory() const;

    // The stored choice; dark when nothing is recorded, the file is missing, unreadable or larger
    // than the limit, or its content is not a preferences file. Never repairs the file.
    ThemeSource read_theme_preference() const;

    // Replaces the file by a temporary file and a rename, so that a torn write never loses the
    // stored choice. Nothing recorded, or a failure: nothing happens, and nothing is reported.
    void write_theme_preference(ThemeSource source) const;

private:
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> data_directory_;
};

// The process's preferences, recorded by `initialize_preferences` at start-up.
Preferences& user_preferences();

core::Result<void, core::FileError> initialize_preferences(const std::filesystem::path& data_directory);
ThemeSource read_theme_preference();
void write_theme_preference(ThemeSource source);

}  // namespace talvaro::main
