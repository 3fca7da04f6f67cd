#pragma once

// Web addresses parsed the way browsers parse them (the WHATWG URL Standard's basic URL parser,
// without a base URL), for the two schemes this application hands on: "http" and "https".
// Parsing gives the same serialised form a browser shows: scheme and host in lower case, hosts
// through IDNA (UTS #46), IPv4 numbers in dotted decimal, IPv6 addresses compressed, the default
// port dropped, "." and ".." path segments resolved and every component percent-encoded with its
// own set. Anything the standard would parse differently with a base URL (relative references)
// or by another scheme's rules is refused, never passed through half-understood.

#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::core {

struct UrlParseError {
    std::string message;  // what was refused, without the input: "invalid IPv6 address"
    const std::string& display() const { return message; }
};

class Url {
public:
    // Input that is not UTF-8 is refused, as is every scheme other than "http" and "https".
    static Result<Url, UrlParseError> parse(std::string_view input);

    // The serialised form, e.g. "https://example.com/a%20b?q#f".
    const std::string& href() const noexcept { return href_; }
    const std::string& scheme() const noexcept { return scheme_; }  // "http" or "https"
    const std::string& username() const noexcept { return username_; }  // percent-encoded
    const std::string& password() const noexcept { return password_; }  // percent-encoded; empty when none
    // The serialised host: a domain in ASCII, "1.2.3.4" or "[::1]"; never empty for these schemes.
    const std::string& host() const noexcept { return host_; }
    // None for the scheme's default port.
    std::optional<std::uint16_t> port() const noexcept { return port_; }
    const std::string& path() const noexcept { return path_; }  // "/" at least
    const std::optional<std::string>& query() const noexcept { return query_; }  // without "?"
    const std::optional<std::string>& fragment() const noexcept { return fragment_; }  // without "#"

private:
    Url() = default;
    void serialise();

    std::string href_;
    std::string scheme_;
    std::string username_;
    std::string password_;
    std::string host_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

}  // namespace talvaro::core
