#include "commands/external_web_links.hpp"

#include "core/url.hpp"

namespace talvaro::commands {
namespace {

// U+0000 to U+001F and U+007F to U+009F anywhere in the text, even where the parser would have
// dropped them (a tab or line break inside an address is a sign it was pieced together).
bool holds_control_character(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return true;
        }
    }
    return false;
}

}  // namespace

core::Result<std::string, CommandError> openable_web_url(std::string_view text)
{
    const auto invalid = std::unexpected(CommandError{std::string(kInvalidWebLink)});
    if (holds_control_character(text))
        return invalid;
    const auto url = core::Url::parse(text);
    if (!url || url->host().empty() || !url->username().empty() || !url->password().empty())
        return invalid;
    if (url->scheme() != "http" && url->scheme() != "https")
        return invalid;
    return url->href();
}

core::Result<void, CommandError> open_with(const platform::UrlOpener& opener, std::string_view text)
{
    const auto url = TRY(openable_web_url(text));
    if (!opener.open(url))
        return std::unexpected(CommandError{std::string(kWebLinkNotOpened)});
    return {};
}

void bind_external_web_link_commands(CommandDispatcher& dispatcher, std::shared_ptr<const platform::UrlOpener> opener)
{
    dispatcher.bind("open_external_web_url", [opener](const CommandArguments& arguments) -> CommandReply {
        TRY(open_with(*opener, arguments.at("url").get<std::string>()));
        return nullptr;
    });
}

}  // namespace talvaro::commands
