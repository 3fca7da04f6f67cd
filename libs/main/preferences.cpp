#include "main/preferences.hpp"

#include "core/json.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <system_error>

namespace talvaro::main {
namespace {

constexpr std::array<std::string_view, 3> kWords = {"light", "dark", "system"};

std::optional<std::filesystem::path> preferences_path(const Preferences& preferences)
{
    auto directory = preferences.data_directory();
    if (!directory)
        return std::nullopt;
    return *directory / kPreferencesFileName;
}

}  // namespace

std::string_view theme_source_word(ThemeSource source) noexcept
{
    return kWords[static_cast<std::size_t>(source)];
}

std::optional<ThemeSource> read_theme_source_word(std::string_view word) noexcept
{
    for (std::size_t i = 0; i < kWords.size(); ++i)
        if (kWords[i] == word)
            return static_cast<ThemeSource>(i);
    return std::nullopt;
}

std::string preferences_file_text(ThemeSource source)
{
    return nlohmann::ordered_json{{"theme", theme_source_word(source)}}.dump(2) + "\n";
}

std::optional<ThemeSource> read_preferences_file(std::string_view text)
{
    // The parser would skip a byte-order mark, which is not JSON text.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::nullopt;
    // Repeats are allowed anywhere but in the one member read here, which would be ambiguous.
    const auto theme_repeated = [](std::span<const core::JsonPathStep> path, std::string_view name) {
        return !(path.empty() && name == "theme");
    };
    const auto document = core::parse_json_noting_repeats(text, theme_repeated);
    if (!document || !document->is_object())
        return std::nullopt;
    const auto found = document->find("theme");
    if (found == document->end() || !found->is_string())
        return std::nullopt;
    const auto& theme = *found;
    return read_theme_source_word(theme.get_ref<const std::string&>());
}

core::Result<void, core::FileError> Preferences::initialize(const std::filesystem::path& data_directory)
{
    std::error_code error;
    std::filesystem::create_directories(data_directory, error);
    if (error)
        return std::unexpected(core::FileError{"mkdir", data_directory, error.value()});
    std::lock_guard lock(mutex_);
    if (!data_directory_)
        data_directory_ = data_directory;
    return {};
}

std::optional<std::filesystem::path> Preferences::data_directory() const
{
    std::lock_guard lock(mutex_);
    return data_directory_;
}

ThemeSource Preferences::read_theme_preference() const
{
    const auto path = preferences_path(*this);
    if (!path)
        return ThemeSource::Dark;
    // A file of one member is a few bytes; a larger one is treated as unreadable, so that no file
    // holds start-up back.
    auto text = core::read_file(*path, kPreferencesFileSizeLimit);
    if (!text)
        return ThemeSource::Dark;
    return read_preferences_file(*text).value_or(ThemeSource::Dark);
}

void Preferences::write_theme_preference(ThemeSource source) const
{
    const auto path = preferences_path(*this);
    if (!path)
        return;
    // A failed write keeps the old file, which the next start reads; the caller is not told.
    core::discard(core::write_file_atomic(*path, preferences_file_text(source), 0644));
}

Preferences& user_preferences()
{
    static Preferences preferences;
    return preferences;
}

core::Result<void, core::FileError> initialize_preferences(const std::filesystem::path& data_directory)
{
    return user_preferences().initialize(data_directory);
}

ThemeSource read_theme_preference()
{
    return user_preferences().read_theme_preference();
}

void write_theme_preference(ThemeSource source)
{
    user_preferences().write_theme_preference(source);
}

}  // namespace talvaro::main
