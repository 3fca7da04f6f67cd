#pragma once

// The origin (scheme, host, port) of an absolute http or https address, for deciding where the
// installer may download from.

#include <optional>
#include <string>
#include <string_view>

namespace talvaro::agent_installation::detail {

struct UrlOrigin {
    std::string scheme;  // "http" or "https", lower case
    std::string host;  // lower case; an IPv6 literal keeps its brackets
    int port = 0;  // the scheme's default when none is written

    bool is_loopback_ipv4() const { return host == "127.0.0.1"; }
    friend bool operator==(const UrlOrigin&, const UrlOrigin&) = default;
};

// Nothing for anything but "http://" or "https://", a non-empty host, an optional numeric port and
// then the end, "/", "?" or "#". User information ("user@host") is refused: it hides the real host.
std::optional<UrlOrigin> parse_url_origin(std::string_view url);

// An origin the installer may fetch from: https anywhere, http only on 127.0.0.1.
bool is_trusted_origin(const UrlOrigin& origin);

}  // namespace talvaro::agent_installation::detail
