#pragma once

// The main window's navigation guard: the web view goes only to pages of the application's own
// origin. A pure function of its arguments, callable from any thread.

#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace talvaro::shell {

// The scheme under which the shell serves the embedded interface, on the host "localhost".
inline constexpr std::string_view kApplicationScheme = "talvaro";
inline constexpr std::string_view kApplicationHost = "localhost";

// A URL split into the parts the guard and the bridge compare, as the parser normalised it
// (scheme lower-cased; the host lower-cased for the web's own schemes; a default port dropped).
struct ParsedUrl {
    std::string text;  // as given
    std::string scheme;
    std::string user;
    std::optional<std::string> password;
    std::string host;
    std::optional<int> port;  // only when written and not the scheme's default
    std::string path;

    // Scheme, host and port (the scheme's default when none is written) of a URL with a network
    // origin (http, https, ws, wss, ftp); nothing for any other scheme.
    std::optional<std::string> origin() const;
};

struct UrlParseError {
    std::string message;

    const std::string& display() const noexcept { return message; }
};

core::Result<ParsedUrl, UrlParseError> parse_url(std::string_view text);

// True when the web view may navigate to `target`: no user name or password; then either no
// explicit port, the scheme `scheme` and the host expected for it ("localhost" for the
// application scheme, "talvaro.localhost" for http and https), or the same origin as
// `development_origin` when one is given. A URL that does not parse is refused.
bool navigation_allowed(std::string_view target, std::string_view scheme,
                        const std::optional<ParsedUrl>& development_origin);

}  // namespace talvaro::shell
