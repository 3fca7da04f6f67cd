#include "application_update/detail/url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace talvaro::application_update::detail {
namespace {

bool is_c0_or_space(char c) noexcept
{
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string lower(std::string_view text)
{
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

bool valid_scheme(std::string_view scheme) noexcept
{
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front())))
        return false;
    return std::ranges::all_of(scheme,
                               [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

bool valid_host_name(std::string_view host) noexcept
{
    // ASCII names only: a name that would need IDNA processing is refused, not converted.
    return !host.empty() && std::ranges::all_of(host, [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    });
}

bool valid_ipv6_literal(std::string_view host) noexcept
{
    if (host.size() < 3 || host.front() != '[' || host.back() != ']')
        return false;
    return std::ranges::all_of(host.substr(1, host.size() - 2),
                               [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
}

int default_port(std::string_view scheme) noexcept
{
    if (scheme == "http")
        return 80;
    if (scheme == "https")
        return 443;
    return 0;
}

}  // namespace

int Url::effective_port() const noexcept
{
    return port ? *port : default_port(scheme);
}

std::string Url::origin_text() const
{
    std::string text = scheme + "://" + host;
    if (port)
        text += ":" + std::to_string(*port);
    return text;
}

std::optional<Url> parse_absolute_url(std::string_view text)
{
    while (!text.empty() && is_c0_or_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_c0_or_space(text.back()))
        text.remove_suffix(1);
    if (std::ranges::any_of(text, [](char c) { return is_c0_or_space(c) || c == '\x7f'; }))
        return std::nullopt;

    const auto colon = text.find(':');
    if (colon == std::string_view::npos || !valid_scheme(text.substr(0, colon)))
        return std::nullopt;
    Url url;
    url.scheme = lower(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    if (url.scheme != "http" && url.scheme != "https") {
        url.path = std::string(rest);
        return url;
    }
    // Backslashes act as slashes in these schemes for browsers; refusing them keeps one reading.
    if (!rest.starts_with("//") || rest.find('\\') != std::string_view::npos)
        return std::nullopt;
    rest.remove_prefix(2);

    const auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view tail = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);

    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const auto credentials = authority.substr(0, at);
        url.has_credentials = !credentials.empty() && credentials != ":";
        authority = authority.substr(at + 1);
    }

    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(0, close + 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            port = after.substr(1);
        }
        if (!valid_ipv6_literal(host))
            return std::nullopt;
    } else {
        if (const auto port_colon = authority.find(':'); port_colon != std::string_view::npos) {
            host = authority.substr(0, port_colon);
            port = authority.substr(port_colon + 1);
        }
        if (!valid_host_name(host))
            return std::nullopt;
    }
    url.host = lower(host);
    if (!port.empty()) {
        int value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc{} || end != port.data() + port.size() || value < 0 || value > 65535 ||
            !std::ranges::all_of(port, [](unsigned char c) { return std::isdigit(c); }))
            return std::nullopt;
        if (value != default_port(url.scheme))
            url.port = value;
    }

    const auto query_or_fragment = tail.find_first_of("?#");
    url.path = std::string(tail.substr(0, query_or_fragment));
    if (url.path.empty())
        url.path = "/";
    if (query_or_fragment != std::string_view::npos) {
        const auto marks = tail.substr(query_or_fragment);
        url.has_fragment = marks.find('#') != std::string_view::npos;
        url.has_query = marks.front() == '?';
    }
    return url;
}

}  // namespace talvaro::application_update::detail
