#include "application_update/detail/url.hpp"

#include "core/url.hpp"

#include <algorithm>
#include <cctype>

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

// The host as written in what follows "//": after any user information, before any port.
std::string_view written_host(std::string_view after_slashes) noexcept
{
    auto authority = after_slashes.substr(0, after_slashes.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.starts_with('['))
        return authority.substr(0, authority.find(']') + 1);
    return authority.substr(0, authority.find(':'));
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
    const auto parsed = core::Url::parse(text);
    if (!parsed)
        return std::nullopt;
    // ASCII names and literal addresses as they are written: a host the parser would rewrite
    // (percent-escapes, international names, IPv4 shorthand, an IPv6 address not in its shortest
    // form) is refused rather than read as something else.
    if (parsed->host() != lower(written_host(rest)))
        return std::nullopt;
    url.host = parsed->host();
    url.has_credentials = !parsed->username().empty() || !parsed->password().empty();
    if (parsed->port())
        url.port = *parsed->port();
    url.has_query = parsed->query().has_value();
    url.has_fragment = parsed->fragment().has_value();
    // The path as written: the rules compare it as it stands, before any "." or ".." is resolved.
    url.path = std::string(rest.substr(std::min(rest.find_first_of("/?#"), rest.size())));
    url.path.resize(std::min(url.path.find_first_of("?#"), url.path.size()));
    if (url.path.empty())
        url.path = "/";
    return url;
}

}  // namespace talvaro::application_update::detail
