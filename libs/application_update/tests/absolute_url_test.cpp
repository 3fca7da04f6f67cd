/*
 * Feeds a table of texts to parse_absolute_url and compares each result, flattened to one line by
 * parts(), with the expected line or with a refusal.
 */
#include "application_update/detail/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace talvaro::application_update::detail {
namespace {

// The parts written as one line, so that a table row reads as the parse: "scheme host port path
// credentials query fragment", with "-" for a port left out.
std::string parts(const Url& url)
{
    // An empty host leaves two spaces in a row, as in the "mailto" case. The last group has a
    // fixed width of three, so "-qf" means no credentials, but a query and a fragment.
    return url.scheme + " " + url.host + " " + (url.port ? std::to_string(*url.port) : "-") + " " + url.path + " " +
        (url.has_credentials ? "c" : "-") + (url.has_query ? "q" : "-") + (url.has_fragment ? "f" : "-");
}

TEST(AbsoluteUrl, ReadsWhatTheUpdateRulesLookAtOrRefuses)
{
    struct Case {
        std::string_view text;
        // No value means that the text must be refused.
        std::optional<std::string_view> parts;
    };
    // The first row shows white space trimmed and scheme and host put in lower case. A scheme's
    // default port reads as left out (443 for https, 80 for http), while port 80 under https
    // stays. Port 0 is kept as a port, and 65536, one above the 16-bit range, is refused. An empty
    // user and password do not count as credentials.
    constexpr Case kCases[] = {
        {"  https://Host.Example:8443/a?b#c \n", "https host.example 8443 /a -qf"},
        {"https://host:443/", "https host - / ---"},
        {"https://host:0/", "https host 0 / ---"},
        {"https://host:/", "https host - / ---"},
        {"http://host:80", "http host - / ---"},
        {"https://host:65536/", std::nullopt},
        {"https://host:8x/", std::nullopt},
        {"https://u:p@host/", "https host - / c--"},
        {"https://:@host/", "https host - / ---"},
        {"https://@host/", "https host - / ---"},
        {"https://[::1]:8443/x", "https [::1] 8443 /x ---"},
        {"https://[zz]/", std::nullopt},
        {"https://[::1/", std::nullopt},
        {"https://ex%41mple.com/", std::nullopt},
        {"https://b\xc3\xbc"
         "cher.de/",
         std::nullopt},
        {"https://host/a b", std::nullopt},
        {"https://host\\x", std::nullopt},
        {"https:host", std::nullopt},
        {"https:///host", std::nullopt},
        {"https://", std::nullopt},
        {"mailto:x@y", "mailto  - x@y ---"},
        {"1http://x", std::nullopt},
        {"no scheme", std::nullopt},
        {"https://host?q", "https host - / -q-"},
        {"https://host#", "https host - / --f"},
        {"https://host/?#", "https host - / -qf"},
        {"https://host./", "https host. - / ---"},
        {"HTTPS://HOST/", "https host - / ---"},
        {"https://1.2.3.4:80/", "https 1.2.3.4 80 / ---"},
        // Hosts the connection would read as another address than the one written.
        {"http://0x7f.1/", std::nullopt},
        {"https://999.1.1.1/", std::nullopt},
        {"https://[0:0::1]/", std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const auto url = parse_absolute_url(c.text);
        // Both sides are optional strings, so a refusal differs from any parsed line, and a
        // mismatch shows the two texts. EXPECT lets the remaining rows run.
        EXPECT_EQ(url ? std::optional<std::string>(parts(*url)) : std::nullopt,
                  c.parts ? std::optional<std::string>(*c.parts) : std::nullopt);
    }
}

}  // namespace
}  // namespace talvaro::application_update::detail
