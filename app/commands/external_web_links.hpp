#pragma once

// Opening a web link of a member's reply in the Host's browser (open_external_web_url): only a
// plain http or https address without credentials or control characters, and only in the form
// the URL parser serialises, never the text as given.

#include "commands/error.hpp"
#include "commands/ipc_builder.hpp"
#include "core/result.hpp"
#include "platform/url_opener/url_opener.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace talvaro::commands {

inline constexpr std::string_view kInvalidWebLink = "Only valid HTTP or HTTPS web links can be opened.";
inline constexpr std::string_view kWebLinkNotOpened = "This web link could not be opened in your browser. Try again.";

// The serialised address to hand to the browser, or kInvalidWebLink.
core::Result<std::string, CommandError> openable_web_url(std::string_view text);

// Checks `text` and hands its serialised form to `opener`.
core::Result<void, CommandError> open_with(const platform::UrlOpener& opener, std::string_view text);

// open_external_web_url, through `opener` (the desktop's GioUrlOpener in the application).
void bind_external_web_link_commands(CommandDispatcher& dispatcher, std::shared_ptr<const platform::UrlOpener> opener);

}  // namespace talvaro::commands
