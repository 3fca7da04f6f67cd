/*
 * Picks a way to open a file from its name alone, without looking at its content, and passes that
 * mode to the platform's opener.
 */
#include "commands/safe_file_opening.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace talvaro::commands {

platform::FileOpenMode file_open_mode(const std::filesystem::path& path)
{
    using Mode = platform::FileOpenMode;
    static constexpr std::array<std::string_view, 6> kViewed{"pdf", "png", "jpg", "jpeg", "gif", "webp"};
    static constexpr std::array<std::string_view, 21> kText{
        "md",  "rs",  "ts",  "js",  "py",  "sh",  "txt", "yml",  "yaml", "csv",     "tsx",
        "mjs", "cjs", "jsx", "css", "svg", "xml", "sql", "json", "toml", "command",
    };
    const auto name = path.filename().string();
    // Compared with exact case, before any extension: "dockerfile" falls through to Reveal.
    if (name == "Dockerfile" || name == "Makefile")
        return Mode::TextEditor;
    // The last dot counts, even a leading one: "a.tar.gz" gives "gz" and is revealed, ".json"
    // gives "json" and opens as text.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return Mode::Reveal;
    auto extension = name.substr(dot + 1);
    if (extension.empty() || !core::is_valid_utf8(extension))
        return Mode::Reveal;
    // Folds A to Z by hand, independent of the locale, so "PDF" matches the lower-case tables.
    std::ranges::transform(extension, extension.begin(),
                           [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    if (std::ranges::find(kViewed, extension) != kViewed.end())
        return Mode::Default;
    if (std::ranges::find(kText, extension) != kText.end())
        return Mode::TextEditor;
    return Mode::Reveal;
}

core::Result<void, CommandError> open_file(const platform::FileOpener& opener, const std::filesystem::path& path)
{
    if (!opener.open(path, file_open_mode(path)))
        return std::unexpected(CommandError{std::string(kLinkedFileNotOpened)});
    return {};
}

}  // namespace talvaro::commands
