#include "agent_installation/installer/utils/detail/url_origin.hpp"

#include "core/url.hpp"

#include <cctype>

namespace talvaro::agent_installation::detail {
namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::optional<UrlOrigin> parse_url_origin(std::string_view url)
{
    // Written out as "scheme://authority", without user information ("user@host" hides the real
    // host) or a backslash (which a browser reads as a slash).
    const std::size_t separator = url.find("://");
    if (separator == std::string_view::npos)
        return std::nullopt;
    UrlOrigin origin;
    origin.scheme = lower(url.substr(0, separator));
    if (origin.scheme != "http" && origin.scheme != "https")
        return std::nullopt;
    const std::string_view rest = url.substr(separator + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos || authority.find('\\') != std::string_view::npos)
        return std::nullopt;
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        host = authority.substr(0, authority.find(']') + 1);
        port = authority.substr(host.size());
        if (!port.empty() && !port.starts_with(':'))
            return std::nullopt;
    } else {
        host = authority.substr(0, authority.rfind(':'));
        port = authority.substr(host.size());
    }
    const auto parsed = core::Url::parse(url);
    // A host the parser would rewrite (percent-escapes, international names, IPv4 shorthand, an
    // IPv6 address not in its shortest form) is refused rather than read as something else.
    if (!parsed || parsed->host() != lower(host))
        return std::nullopt;
    origin.host = parsed->host();
    origin.port = parsed->port().value_or(origin.scheme == "https" ? 443 : 80);
    // Port 0 is no port to fetch from; more than five digits is no port written plainly.
    if (port.size() > 6 || origin.port == 0)
        return std::nullopt;
    return origin;
}

bool is_trusted_origin(const UrlOrigin& origin)
{
    return origin.scheme == "https" || (origin.scheme == "http" && origin.is_loopback_ipv4());
}

}  // namespace talvaro::agent_installation::detail
