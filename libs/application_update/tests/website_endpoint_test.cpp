#include "application_update/website_endpoint.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace talvaro::application_update {
namespace {

struct BaseCase {
    std::string_view text;
    std::optional<std::string_view> origin;  // none: refused
};

constexpr BaseCase kBaseCases[] = {
    {"http://localhost:8080/", "http://localhost:8080"},
    {"http://LOCALHOST/", "http://localhost"},
    {"https://host", "https://host"},
    {"https://host/", "https://host"},
    {"https://host:443/", "https://host"},
    {"https://host:8443/", "https://host:8443"},
    {"HTTPS://Updates.Example/", "https://updates.example"},
    {std::string_view(kOfficialUpdateBaseUrl), "https://updates.talvaro.invalid"},
    {"http://127.0.0.1/", std::nullopt},
    {"http://127.0.0.1:8080/", std::nullopt},
    {"http://[::1]/", std::nullopt},
    {"http://host/", std::nullopt},
    {"https://host/updates/", std::nullopt},
    {"https://host/?x", std::nullopt},
    {"https://host/?", std::nullopt},
    {"https://host/#", std::nullopt},
    {"https://user@host/", std::nullopt},
    {"https://user:secret@host/", std::nullopt},
    {"ftp://host/", std::nullopt},
    {"host/", std::nullopt},
    {"", std::nullopt},
    {"https:///", std::nullopt},
    {"https://host:99999/", std::nullopt},
    {"https://ho st/", std::nullopt},
};

TEST(UpdateWebsiteBase, AcceptsHttpsAnywhereAndHttpOnlyOnLocalhost)
{
    for (const auto& c : kBaseCases) {
        SCOPED_TRACE(c.text);
        const auto base = parse_base(c.text);
        if (!c.origin) {
            ASSERT_FALSE(base);
            EXPECT_EQ(base.error(), WebsiteError::Unavailable);
            continue;
        }
        ASSERT_TRUE(base);
        EXPECT_EQ(base->origin, *c.origin);
    }
}

TEST(UpdateWebsiteBase, FillsInTheDefaultPort)
{
    EXPECT_EQ(parse_base("https://host/").value().port, 443);
    EXPECT_EQ(parse_base("http://localhost/").value().port, 80);
    EXPECT_EQ(parse_base("http://localhost:8080/").value().port, 8080);
}

struct MetadataCase {
    std::string_view base;
    std::string_view target;
    std::string_view version;
    std::optional<std::string_view> url;  // none: BadRequest
};

constexpr MetadataCase kMetadataCases[] = {
    {"https://host/", "linux-x86_64", "0.1.0", "https://host/api/v1/updates/free/linux-x86_64/0.1.0"},
    {"https://host", "linux-x86_64", "1.2.3-beta.1+build.7",
     "https://host/api/v1/updates/free/linux-x86_64/1.2.3-beta.1+build.7"},
    {"http://localhost:8080/", "linux-x86_64", "0.1.0", "http://localhost:8080/api/v1/updates/free/linux-x86_64/0.1.0"},
    {"https://host/", "darwin-aarch64", "0.1.0", std::nullopt},
    {"https://host/", "", "0.1.0", std::nullopt},
    {"https://host/", "linux-x86_64", "0.1", std::nullopt},
    {"https://host/", "linux-x86_64", "v0.1.0", std::nullopt},
    {"https://host/", "linux-x86_64", "0.1.0/../../x", std::nullopt},
};

TEST(UpdateMetadataUrl, JoinsEditionTargetAndVersionToTheBase)
{
    for (const auto& c : kMetadataCases) {
        SCOPED_TRACE(std::string(c.target) + " " + std::string(c.version));
        const auto url = metadata_url(parse_base(c.base).value(), c.target, c.version);
        if (!c.url) {
            ASSERT_FALSE(url);
            EXPECT_EQ(url.error(), WebsiteError::BadRequest);
            continue;
        }
        ASSERT_TRUE(url);
        EXPECT_EQ(*url, *c.url);
    }
}

struct AcceptCase {
    std::string_view base;
    std::string_view url;
    bool accepted;
};

constexpr AcceptCase kAcceptCases[] = {
    {"https://host/", "https://other.example/pkg.tar.gz", true},
    {"https://host/", "https://other.example:8443/a/b?c#d", true},
    {"https://host/", "HTTPS://HOST/pkg", true},
    {"https://host/", "http://host/pkg", false},
    {"https://host/", "http://localhost/pkg", false},
    {"https://host/", "ftp://host/pkg", false},
    {"https://host/", "/pkg", false},
    {"https://host/", "not a url", false},
    {"http://localhost:8080/", "http://localhost:8080/pkg", true},
    {"http://localhost:8080/", "http://LOCALHOST:8080/pkg", true},
    {"http://localhost:8080/", "http://localhost:9090/pkg", false},
    {"http://localhost:8080/", "http://127.0.0.1:8080/pkg", false},
    {"http://localhost:8080/", "https://other.example/pkg", true},
    {"http://localhost/", "http://localhost:80/pkg", true},
    {"http://localhost/", "http://localhost:8080/pkg", false},
};

TEST(UpdatePackageUrl, HttpsAnywhereOrTheLocalBaseOwnOrigin)
{
    for (const auto& c : kAcceptCases) {
        SCOPED_TRACE(std::string(c.base) + " " + std::string(c.url));
        EXPECT_EQ(accepts_url(parse_base(c.base).value(), c.url), c.accepted);
    }
}

}  // namespace
}  // namespace talvaro::application_update
