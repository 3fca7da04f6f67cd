/*
 * Checks how a URL is split into scheme, host and port, and which of the resulting origins
 * is_trusted_origin accepts. One table drives both checks: each row's URL goes through
 * parse_url_origin, and what comes out is passed on to is_trusted_origin. A new URL form needs
 * just a new row.
 */
#include "agent_installation/installer/utils/detail/url_origin.hpp"

#include <gtest/gtest.h>

namespace talvaro::agent_installation::detail {
namespace {

TEST(UrlOrigin, ReadsSchemeHostAndPortOrRefuses)
{
    struct Case {
        std::string_view url;
        // Empty when the URL must be refused as a whole; there is no partly read origin.
        std::optional<UrlOrigin> expected;
        bool trusted;
    };
    // Scheme and host come out in lower case, and a missing or empty port becomes 443 for https or
    // 80 for http. Port "08443" reads as 8443, yet the six digits of "000443" are refused although
    // their value is in range. A final dot stays part of the host.
    const Case kCases[] = {
        {"https://Registry.Internal/npm/pkg", UrlOrigin{"https", "registry.internal", 443}, true},
        {"https://registry.internal:8443", UrlOrigin{"https", "registry.internal", 8443}, true},
        {"http://127.0.0.1:4873/x/-/x-1.0.0.tgz", UrlOrigin{"http", "127.0.0.1", 4873}, true},
        {"http://registry.internal/x", UrlOrigin{"http", "registry.internal", 80}, false},
        {"http://localhost:4873", UrlOrigin{"http", "localhost", 4873}, false},
        {"https://[::1]:8443/", UrlOrigin{"https", "[::1]", 8443}, true},
        {"https://user@registry.internal/", std::nullopt, false},
        {"https://registry.internal:0/", std::nullopt, false},
        {"https://registry.internal:99999/", std::nullopt, false},
        {"https://:443/", std::nullopt, false},
        {"file:///etc/passwd", std::nullopt, false},
        {"registry.internal", std::nullopt, false},
        {"https://a b/", std::nullopt, false},
        {"HTTPS://REGISTRY.internal:08443/x", UrlOrigin{"https", "registry.internal", 8443}, true},
        {"https://registry.internal:/x", UrlOrigin{"https", "registry.internal", 443}, true},
        {"https://registry.internal./", UrlOrigin{"https", "registry.internal.", 443}, true},
        {"http://127.0.0.1?x", UrlOrigin{"http", "127.0.0.1", 80}, true},
        {"https://[::1]/", UrlOrigin{"https", "[::1]", 443}, true},
        {"https://reg_istry.internal/", UrlOrigin{"https", "reg_istry.internal", 443}, true},
        {"https://registry.internal:8x/", std::nullopt, false},
        {"https://registry.internal:000443/", std::nullopt, false},
        {"https://[::1/", std::nullopt, false},
        {"https://[::1]x/", std::nullopt, false},
        {"https://ex%41mple.internal/", std::nullopt, false},
        {"https://b\xc3\xbc"
         "cher.internal/",
         std::nullopt, false},
        {"https://registry.internal\\x/", std::nullopt, false},
        {"https://:p@registry.internal/", std::nullopt, false},
        {" https://registry.internal/", std::nullopt, false},
        {"https:registry.internal", std::nullopt, false},
        {"https:///registry.internal", std::nullopt, false},
        {"ftp://registry.internal/", std::nullopt, false},
        // Hosts the connection would read as another address than the one written.
        {"http://0x7f.0.0.1:4873/", std::nullopt, false},
        {"http://2130706433:4873/", std::nullopt, false},
        {"https://[0:0::1]/", std::nullopt, false},
    };
    for (const auto& c : kCases) {
        // Names the row's URL in a failure message, as all rows share the same two checks.
        SCOPED_TRACE(c.url);
        const auto origin = parse_url_origin(c.url);
        EXPECT_EQ(origin, c.expected);
        // The && stops at a refused URL, so an empty origin is never dereferenced and counts as
        // false.
        EXPECT_EQ(origin && is_trusted_origin(*origin), c.trusted);
    }
}

}  // namespace
}  // namespace talvaro::agent_installation::detail
