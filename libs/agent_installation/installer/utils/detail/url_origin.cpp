#include "agent_installation/installer/utils/detail/url_origin.hpp"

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

bool valid_host_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::optional<UrlOrigin> parse_url_origin(std::string_view url)
{
    const std::size_t separator = url.find("://");
    if (separator == std::string_view::npos)
        return std::nullopt;
    UrlOrigin origin;
    origin.scheme = lower(url.substr(0, separator));
    if (origin.scheme != "http" && origin.scheme != "https")
        return std::nullopt;
    std::string_view rest = url.substr(separator + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos || authority.find('\\') != std::string_view::npos)
        return std::nullopt;
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':'))
                return std::nullopt;
            port = after.substr(1);
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        for (const char c : host) {
            if (!valid_host_char(c))
                return std::nullopt;
        }
    } else {
        for (const char c : host) {
            if (!valid_host_char(c))
                return std::nullopt;
        }
    }
    if (host.empty())
        return std::nullopt;
    origin.host = lower(host);
    origin.port = origin.scheme == "https" ? 443 : 80;
    if (!port.empty()) {
        if (port.size() > 5)
            return std::nullopt;
        int value = 0;
        for (const char c : port) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        if (value == 0 || value > 65535)
            return std::nullopt;
        origin.port = value;
    }
    return origin;
}

bool is_trusted_origin(const UrlOrigin& origin)
{
    return origin.scheme == "https" || (origin.scheme == "http" && origin.is_loopback_ipv4());
}

}  // namespace talvaro::agent_installation::detail
