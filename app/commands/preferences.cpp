/*
 * Binds three theme commands to handlers that share one theme state and, where the shell is
 * involved, one host. Theme words are turned into enumeration values before anything is applied,
 * and a refused change comes back as a fixed message.
 */
#include "commands/preferences.hpp"

#include <array>

namespace talvaro::commands {
namespace {

// A word's position becomes its main::ThemeSource value by a cast, so "dark" gives 1; the order
// must follow that enumeration.
constexpr std::array<std::string_view, 3> kThemeSourceWords = {"light", "dark", "system"};

core::Result<main::ThemeSource, ArgumentReadError> read_theme_source(const nlohmann::json& value)
{
    const auto index = TRY(read_argument_enum_index(value, "ThemeSource", kThemeSourceWords));
    return static_cast<main::ThemeSource>(index);
}

}  // namespace

void bind_preferences_commands(CommandDispatcher& dispatcher, shell::ThemeHost host,
                               std::shared_ptr<shell::ThemeState> state)
{
    // The handlers outlive this call, so both own the moved host jointly.
    auto shared_host = std::make_shared<const shell::ThemeHost>(std::move(host));
    dispatcher.bind("get_theme_source", [state](const CommandArguments&) {
        return nlohmann::ordered_json(main::theme_source_word(state->source()));
    });
    dispatcher.bind("is_dark_theme", [host = shared_host, state](const CommandArguments&) {
        return nlohmann::ordered_json(shell::is_dark_theme(*host, *state));
    });
    dispatcher.bind("set_theme_source", [host = shared_host, state](const CommandArguments& arguments) -> CommandReply {
        const auto source = TRY(arguments.read("source", read_theme_source));
        // Why it failed stays here: the Host can only try again.
        if (!shell::set_theme(*host, *state, source))
            return std::unexpected(CommandError{std::string(kThemeNotApplied)});
        return nullptr;
    });
}

}  // namespace talvaro::commands
