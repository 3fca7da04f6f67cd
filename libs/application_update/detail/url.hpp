#pragma once

// The few parts of an absolute URL the update's address rules look at, read by the core's URL
// parser for "http" and "https": it accepts what a browser's URL parser accepts for addresses with
// ASCII host names written as the parser would write them, and refuses the rest rather than guess.

#include <optional>
#include <string>
#include <string_view>

namespace talvaro::application_update::detail {

struct Url {
    std::string scheme;  // lower case, without ":"
    bool has_credentials = false;  // a user name or a password before "@"
    std::string host;  // lower case; an IPv6 literal keeps its brackets; empty for other schemes
    std::optional<int> port;  // none when absent or the scheme's default
    std::string path;  // "/" when an http(s) address has none
    bool has_query = false;  // a bare "?" counts
    bool has_fragment = false;  // a bare "#" counts

    // The scheme's default port when none is written (80, 443; 0 for other schemes).
    int effective_port() const noexcept;
    // "https://host:8443", without the default port.
    std::string origin_text() const;
};

// An absolute URL, or none. Leading and trailing spaces and control characters are ignored, as
// browsers do; any inside refuse it. Schemes other than "http" and "https" are parsed only far
// enough to know their scheme.
std::optional<Url> parse_absolute_url(std::string_view text);

}  // namespace talvaro::application_update::detail
