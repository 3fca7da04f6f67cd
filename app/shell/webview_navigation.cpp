/*
 * Decides whether a web view may go to a URL by splitting the text with GLib and comparing the
 * parts. The parser yields a ParsedUrl, whose origin reduces to one comparable string. The guard
 * tries the application's own address first and then an optional development origin. No state is
 * kept between calls.
 */
#include "shell/webview_navigation.hpp"

#include <glib.h>

#include <array>
#include <memory>

namespace talvaro::shell {
namespace {

std::string ascii_lower(std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The table also decides which schemes have an origin and get a lower-cased host, so a scheme
// added here changes navigation decisions too.
std::optional<int> default_port(std::string_view scheme)
{
    static constexpr std::array<std::pair<std::string_view, int>, 5> ports = {{
        {"http", 80},
        {"https", 443},
        {"ws", 80},
        {"wss", 443},
        {"ftp", 21},
    }};
    for (const auto& [name, port] : ports)
        if (name == scheme)
            return port;
    return std::nullopt;
}

std::string application_host_for_web()
{
    return std::string(kApplicationScheme) + "." + std::string(kApplicationHost);
}

}  // namespace

std::optional<std::string> ParsedUrl::origin() const
{
    const auto fallback = default_port(scheme);
    if (!fallback)
        return std::nullopt;
    return scheme + "://" + host + ":" + std::to_string(port.value_or(*fallback));
}

core::Result<ParsedUrl, UrlParseError> parse_url(std::string_view text)
{
    GError* error = nullptr;
    const std::string owned(text);
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
        g_uri_parse(owned.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED), &error),
        &g_uri_unref);
    if (!uri) {
        // The message is copied before g_clear_error frees it.
        UrlParseError failure{error != nullptr ? error->message : "the URL cannot be parsed"};
        g_clear_error(&error);
        return std::unexpected(std::move(failure));
    }
    ParsedUrl url;
    url.text = owned;
    url.scheme = ascii_lower(g_uri_get_scheme(uri.get()));
    if (const char* user = g_uri_get_user(uri.get()))
        url.user = user;
    if (const char* password = g_uri_get_password(uri.get()))
        url.password = password;
    if (const char* host = g_uri_get_host(uri.get()))
        url.host = host;
    if (default_port(url.scheme))
        url.host = ascii_lower(std::move(url.host));
    const int port = g_uri_get_port(uri.get());
    if (port >= 0 && port != default_port(url.scheme))
        url.port = port;
    url.path = g_uri_get_path(uri.get());
    return url;
}

bool navigation_allowed(std::string_view target, std::string_view scheme,
                        const std::optional<ParsedUrl>& development_origin)
{
    const auto url = parse_url(target);
    if (!url)
        return false;
    // The password is tested for presence, not content, so one written but left empty is refused
    // as well.
    if (!url->user.empty() || url->password)
        return false;
    const std::string expected_host =
        scheme == kApplicationScheme ? std::string(kApplicationHost) : application_host_for_web();
    if (!url->port && url->scheme == scheme && url->host == expected_host)
        return true;
    if (development_origin) {
        const auto wanted = development_origin->origin();
        const auto actual = url->origin();
        // Both sides need an origin. Without this, two schemes outside the port table would
        // compare as equal nothings.
        return wanted && actual && *wanted == *actual;
    }
    return false;
}

}  // namespace talvaro::shell
