#include "core/url.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string_view>

namespace talvaro::core {
namespace {

struct Case {
    std::string_view input;
    std::string_view href;
};

void expect_serialised(std::span<const Case> cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = Url::parse(c.input);
        ASSERT_TRUE(url.has_value()) << url.error().display();
        EXPECT_EQ(url->href(), c.href);
    }
}

void expect_refused(std::span<const std::string_view> inputs)
{
    for (const auto input : inputs) {
        SCOPED_TRACE(input);
        const auto url = Url::parse(input);
        EXPECT_FALSE(url.has_value()) << url->href();
    }
}

TEST(UrlParsing, SerialisesSchemeAuthorityAndPathAsBrowsersDo)
{
    constexpr Case kCases[] = {
        {"https://example.com", "https://example.com/"},
        {"HTTPS://EXAMPLE.COM/A", "https://example.com/A"},
        {"https:example.org", "https://example.org/"},
        {"https://////example.com///", "https://example.com///"},
        {"http:///example.com", "http://example.com/"},
        {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
        {"  \t https://example.com/\n  ", "https://example.com/"},
        {"https://exa\tmple.com/a\rb\nc", "https://example.com/abc"},
        {"\x01https://example.com\x1f", "https://example.com/"},
        {"https://example.com/../x", "https://example.com/x"},
        {"https://example.com/././foo", "https://example.com/foo"},
        {"https://example.com/foo/../../..", "https://example.com/"},
        {"https://example.com/a/%2e%2E/b", "https://example.com/b"},
        {"https://example.com/a/%2e", "https://example.com/a/"},
        {"https://example.com/a/.", "https://example.com/a/"},
        {"https://example.com/a/..?q", "https://example.com/?q"},
        {"https://example.com/a/", "https://example.com/a/"},
        {"https://example.com?", "https://example.com/?"},
        {"https://example.com#", "https://example.com/#"},
        {"https://example.com/p?q#f?g#h", "https://example.com/p?q#f?g#h"},
    };
    expect_serialised(kCases);
}

TEST(UrlParsing, DropsTheDefaultPortAndKeepsOthers)
{
    constexpr Case kCases[] = {
        {"http://example.com:80/", "http://example.com/"},
        {"https://example.com:443/", "https://example.com/"},
        {"http://example.com:0080", "http://example.com/"},
        {"https://example.com:80/", "https://example.com:80/"},
        {"http://example.com:8080/x", "http://example.com:8080/x"},
        {"http://example.com:/", "http://example.com/"},
        {"http://example.com:65535", "http://example.com:65535/"},
        {"http://[::1]:8000", "http://[::1]:8000/"},
    };
    expect_serialised(kCases);
}

TEST(UrlParsing, PercentEncodesEachComponentWithItsOwnSet)
{
    constexpr Case kCases[] = {
        {"https://example.com/a b", "https://example.com/a%20b"},
        {"https://example.com/\xC3\xBC", "https://example.com/%C3%BC"},
        {"https://example.com/{}^`\"<>|", "https://example.com/%7B%7D%5E%60%22%3C%3E|"},
        {"https://example.com/%zz%41", "https://example.com/%zz%41"},
        {"https://example.com/?a b'c\"<>`{", "https://example.com/?a%20b%27c%22%3C%3E`{"},
        {"https://example.com/#a b`'\"<>{", "https://example.com/#a%20b%60'%22%3C%3E{"},
        {"https://example.com/#\xE2\x98\x95", "https://example.com/#%E2%98%95"},
        {"https://user:pa ss@example.com", "https://user:pa%20ss@example.com/"},
        {"https://a@b@example.com", "https://a%40b@example.com/"},
        {"https://a:b:c@example.com", "https://a:b%3Ac@example.com/"},
        {"https://user:@example.com", "https://user@example.com/"},
        {"https://:secret@example.com", "https://:secret@example.com/"},
        {"https://@example.com", "https://example.com/"},
    };
    expect_serialised(kCases);
}

TEST(UrlParsing, ParsesIpv4HostsInEveryNotation)
{
    constexpr Case kCases[] = {
        {"http://127.0.0.1", "http://127.0.0.1/"},
        {"http://0x7f.1", "http://127.0.0.1/"},
        {"http://0300.0250.0.1", "http://192.168.0.1/"},
        {"http://4294967295", "http://255.255.255.255/"},
        {"http://192.168.257", "http://192.168.1.1/"},
        {"http://1.2.3.4.", "http://1.2.3.4/"},
        {"http://0x", "http://0.0.0.0/"},
        {"http://%30x7f.1", "http://127.0.0.1/"},
        {"http://1.2.3.a", "http://1.2.3.a/"},
    };
    expect_serialised(kCases);
    constexpr std::string_view kRefused[] = {
        "http://4294967296", "http://1.2.3.256", "http://256.1.1.1",    "http://1.2.3.4.5",
        "http://1.2.3.09",   "http://foo.09",    "http://0xfffffffff1",
    };
    expect_refused(kRefused);
}

TEST(UrlParsing, ParsesAndCompressesIpv6Hosts)
{
    constexpr Case kCases[] = {
        {"http://[1:0::]", "http://[1::]/"},
        {"http://[2001:DB8::1]", "http://[2001:db8::1]/"},
        {"http://[0:0:0:0:0:0:13.1.68.3]", "http://[::d01:4403]/"},
        {"http://[::ffff:192.168.0.1]", "http://[::ffff:c0a8:1]/"},
        {"http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]/"},
        {"http://[1:0:0:2:0:0:3:4]", "http://[1::2:0:0:3:4]/"},
        {"http://[0:0:0:0:0:0:0:0]", "http://[::]/"},
        {"http://[1:2:3:4:5:6:7:8]", "http://[1:2:3:4:5:6:7:8]/"},
        {"http://[1:0:3:4:5:6:7:8]", "http://[1:0:3:4:5:6:7:8]/"},
    };
    expect_serialised(kCases);
    constexpr std::string_view kRefused[] = {
        "http://[1:2:3:4:5:6:7:8:9]",
        "http://[::1::]",
        "http://[:1]",
        "http://[1:]",
        "http://[::1.2.3]",
        "http://[::1.2.3.04]",
        "http://[::1.2.3.256]",
        "http://[1:2:3:4:5:6:7:1.2.3.4]",
        "http://[::1",
        "http://[::1]x",
        "http://[www.example.com]/",
        "http://[12345::]",
    };
    expect_refused(kRefused);
}

TEST(UrlParsing, MapsInternationalDomainsToAscii)
{
    constexpr Case kCases[] = {
        {"https://fa\xC3\x9F.ExAmPlE/", "https://xn--fa-hia.example/"},
        {"https://\xE2\x98\x95.example", "https://xn--53h.example/"},
        {"https://%E2%98%95.example", "https://xn--53h.example/"},
        {"https://xn--53h.example", "https://xn--53h.example/"},
        {"https://\xEF\xBC\xA7\xEF\xBD\x8F.com", "https://go.com/"},
        {"https://a..b", "https://a..b/"},
        {"https://-x-.example", "https://-x-.example/"},
        {"https://example.com.", "https://example.com./"},
        {"https://under_score.example", "https://under_score.example/"},
    };
    expect_serialised(kCases);
    constexpr std::string_view kRefused[] = {
        "https://ex ample.org/",
        "https://exa%23mple.org",
        "https://example.com%2F",
        "https://\xEF\xBC\x85\xEF\xBC\x94\xEF\xBC\x91.com",
        "https://xn--a.example",
        "https://%C2%AD/",
        "https://a<b",
        "https://a^b",
        "https://%ff.example",
        "https://a%00b",
    };
    expect_refused(kRefused);
}

TEST(UrlParsing, RefusesWhatItDoesNotImplement)
{
    constexpr std::string_view kRefused[] = {
        "",
        "   ",
        "example.com",
        "/relative/path",
        "//example.com",
        "ftp://example.com/file",
        "file:///etc/passwd",
        "mailto:someone@example.com",
        "javascript:alert(1)",
        "data:text/plain,hi",
        "1http://example.com",
        "http://",
        "https://user@/",
        "http://:80",
        "https://example.com:demo",
        "https://example.com:65536",
        "https://example.com:-1",
        "https://\xFF.example",
    };
    expect_refused(kRefused);
}

TEST(UrlParsing, KeepsTheComponentsApart)
{
    const auto url = Url::parse("HTTPS://User:Pass@EXAMPLE.com:8443/a b?x=1#top").value();
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.username(), "User");
    EXPECT_EQ(url.password(), "Pass");
    EXPECT_EQ(url.host(), "example.com");
    EXPECT_EQ(url.port(), 8443);
    EXPECT_EQ(url.path(), "/a%20b");
    EXPECT_EQ(url.query(), "x=1");
    EXPECT_EQ(url.fragment(), "top");
    EXPECT_EQ(url.href(), "https://User:Pass@example.com:8443/a%20b?x=1#top");

    const auto plain = Url::parse("http://example.com").value();
    EXPECT_EQ(plain.port(), std::nullopt);
    EXPECT_EQ(plain.query(), std::nullopt);
    EXPECT_EQ(plain.fragment(), std::nullopt);
}

}  // namespace
}  // namespace talvaro::core
