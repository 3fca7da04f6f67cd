/*
 * Checks the path from a package spec such as pkg@^1.2 to one registry manifest, and whether that
 * manifest fits a platform. The first tests take the text steps one by one: splitting the spec,
 * validating and encoding the name, rewriting the range. The fixture then runs the whole
 * resolution against a fake registry on a local server, comparing the chosen version or the exact
 * error text, and sometimes the single path requested. The last tests read documents without a
 * server.
 */
#include "agent_installation/installer/utils/detail/npm_registry_client.hpp"
#include "agent_installation/installer/utils/detail/npm_version_matching.hpp"
#include "agent_installation/installer/utils/npm_platform_matching.hpp"
#include "registry_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace talvaro::agent_installation {
namespace {

using testing::FakeRegistry;
using testing::TestHttpServer;

TEST(PackageSpecParsing, SplitsAtTheFirstAtSignAfterAScope)
{
    struct Case {
        std::string_view specifier;
        std::optional<PackageSpec> expected;
    };
    // A leading @ belongs to the scope and does not split. After it the first @ does, so
    // pkg@npm:other@^3 gives the name pkg and leaves the second @ inside the requirement. A
    // missing or an empty requirement is an error, not a request for the latest version.
    const Case kCases[] = {
        {"@scope/pkg@^1.2", PackageSpec{"@scope/pkg", "^1.2"}},
        {"pkg@latest", PackageSpec{"pkg", "latest"}},
        {"pkg@npm:other@^3", PackageSpec{"pkg", "npm:other@^3"}},
        {"pkg", std::nullopt},
        {"@scope/pkg", std::nullopt},
        {"pkg@", std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.specifier);
        const auto parsed = parse_spec(c.specifier);
        if (!c.expected) {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error().display(), "invalid package spec: " + std::string(c.specifier));
            continue;
        }
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->name, c.expected->name);
        EXPECT_EQ(parsed->requirement, c.expected->requirement);
    }
}

TEST(RegistryPackageName, EncodesOnlyTheScopeSlash)
{
    // With its slash encoded, a scoped name stays one segment of the URL path, so a version can
    // follow it as the next segment. The leading @ is left as it is.
    EXPECT_EQ(registry_package_name("@scope/pkg"), "@scope%2fpkg");
    EXPECT_EQ(registry_package_name("left-pad"), "left-pad");
}

TEST(NpmNameValidation, AcceptsPackageNamesAndRefusesPaths)
{
    // A dot is fine inside a name but not at its start, and capitals are accepted. One slash is
    // allowed, and only between a scope and a name that are both present. Backslashes, percent
    // signs and spaces are refused, as is node_modules.
    constexpr std::pair<std::string_view, bool> kCases[] = {
        {"pkg", true},           {"@scope/pkg", true}, {"lodash.merge", true}, {"JSONStream", true}, {"", false},
        {"..", false},           {".bin", false},      {"_hidden", false},     {"../evil", false},   {"a/b", false},
        {"@scope/", false},      {"@/pkg", false},     {"@scope/../x", false}, {"/abs", false},      {"a b", false},
        {"node_modules", false}, {"pkg%2f..", false},  {"@scope/a/b", false},  {"a\\b", false},
    };
    for (const auto& [name, valid] : kCases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(is_valid_npm_name(name), valid);
    }
    // npm limits names to 214 characters, so 215 is the first length that is too long.
    EXPECT_FALSE(is_valid_npm_name(std::string(215, 'a')));
}

TEST(NormalizeNpmRange, JoinsComparatorTokensWithCommas)
{
    EXPECT_EQ(normalize_npm_range(">=1.2.3 <2.0.0"), ">=1.2.3, <2.0.0");
    EXPECT_EQ(normalize_npm_range("^1.2.3"), "^1.2.3");
    EXPECT_EQ(normalize_npm_range("1.2.3 - 2.0.0"), "1.2.3 - 2.0.0");
    EXPECT_EQ(normalize_npm_range(""), "");
}

class RegistryResolution : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* version :
             {"0.9.0", "1.0.0", "1.2.0", "1.2.5", "1.5.0-beta.1", "1.9.0", "2.0.0", "2.3.1", "3.0.0-rc.1"})
            registry_.publish({.name = "pkg", .version = version});
        // The tag points below the highest release, 2.3.1, so the tests can tell a lookup by tag
        // from a search for the highest version.
        registry_.tag("pkg", "latest", "1.9.0");
        // This tag names a version that is not published, which has to end as an unsatisfied
        // requirement.
        registry_.tag("pkg", "ghost", "9.9.9");
        registry_.publish({.name = "other", .version = "3.1.0"});
        registry_.publish({.name = "other", .version = "4.0.0"});
        registry_.publish({.name = "@scope/pkg", .version = "1.0.0"});
    }

    // Members are built in this order, and each later one uses earlier ones: the registry needs
    // the server, the client needs the registry's address and the HTTP client. Keep the order when
    // adding members.
    TestHttpServer server_;
    FakeRegistry registry_{server_};
    HttpClient http_;
    RegistryClient client_{registry_.base_url(), http_};
};

TEST_F(RegistryResolution, PicksTheVersionTheSpecAllows)
{
    struct Case {
        std::string_view specifier;
        std::string_view expected;  // a version, or the error text
        std::string_view only_request;  // the one path asked, when it matters
    };
    // An exact version asks for that one manifest; a range or tag asks for the package document
    // and takes the highest match, so ^1 || ^2 gives 2.3.1. A bare 1.2 behaves like ^1.2 and
    // reaches 1.9.0. Prereleases count only when the range names one: * stops at 2.3.1 and ^3
    // finds nothing, while ^3.0.0-rc.1 finds 3.0.0-rc.1. One unreadable alternative makes the
    // whole requirement invalid. An npm: alias is looked up under the aliased name.
    constexpr Case kCases[] = {
        {"pkg@1.2.0", "1.2.0", "/pkg/1.2.0"},
        {"pkg@^1.2.0", "1.9.0", "/pkg"},
        {"pkg@latest", "1.9.0", "/pkg"},
        {"pkg@ghost", "no version of pkg satisfies ghost", ""},
        {"pkg@>=1.0.0 <2.0.0", "1.9.0", ""},
        {"pkg@^1 || ^2", "2.3.1", ""},
        {"pkg@~1.2.0", "1.2.5", ""},
        {"pkg@1.2", "1.9.0", ""},
        {"pkg@=1.0.0", "1.0.0", ""},
        {"pkg@<1.0.0", "0.9.0", ""},
        {"pkg@*", "2.3.1", ""},
        {"pkg@^1.0.0", "1.9.0", ""},
        {"pkg@>=1.5.0-beta.1 <1.6.0", "1.5.0-beta.1", ""},
        {"pkg@^3.0.0-rc.1", "3.0.0-rc.1", ""},
        {"pkg@^3", "no version of pkg satisfies ^3", ""},
        {"pkg@1.2.3 - 2.0.0", "invalid version requirement for pkg: 1.2.3 - 2.0.0", ""},
        {"pkg@^1 || nonsense", "invalid version requirement for pkg: ^1 || nonsense", ""},
        {"pkg@npm:other@^3", "3.1.0", "/other"},
        {"@scope/pkg@^1", "1.0.0", "/@scope%2fpkg"},
        {"@scope/pkg@1.0.0", "1.0.0", "/@scope%2fpkg/1.0.0"},
        {"pkg", "invalid package spec: pkg", ""},
        {"missing@1.0.0", "HTTP status client error (404 Not Found) for url (http://127.0.0.1:PORT/missing/1.0.0)", ""},
        {"../x@1.0.0", "invalid package name: ../x", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.specifier);
        // The server is shared by all rows and its request list keeps growing, so the count before
        // the call is needed to see what this row added.
        const std::size_t before = server_.requests().size();
        const auto manifest = resolve_spec_manifest(client_, c.specifier);
        std::string expected(c.expected);
        if (const auto port = expected.find("PORT"); port != std::string::npos)
            expected.replace(port, 4, registry_.base_url().substr(std::string("http://127.0.0.1:").size()));
        if (manifest)
            EXPECT_EQ(manifest->version, expected);
        else
            EXPECT_EQ(manifest.error().display(), expected);
        if (!c.only_request.empty()) {
            const auto requests = server_.requests();
            // Exactly one more request shows that the chosen manifest is taken from the package
            // document, without a second fetch for the version.
            ASSERT_EQ(requests.size(), before + 1);
            EXPECT_EQ(requests.back(), c.only_request);
        }
    }
}

TEST_F(RegistryResolution, RefusesDocumentsThatAreNotStrictlyTheirShape)
{
    struct Case {
        std::string_view body;
        std::string_view complaint;
    };
    constexpr Case kCases[] = {
        {R"({"name":"bad","version":"1.0.0"})", "missing field `dist`"},
        {R"({"name":"bad","name":"bad","version":"1.0.0","dist":{"tarball":"x"}})", "duplicate key \"name\""},
        {R"({"name":"bad","version":"1.0.0","dist":{"tarball":5}})", "invalid type: integer `5`, expected a string"},
        {R"({"name":"bad","version":"1.0.0","dist":{"tarball":"x"},"os":7})", "StringOrList"},
        {R"({"name":"bad","version":"1.0.0","dist":{"tarball":"x"},"dependencies":{"a":1}})", "invalid type"},
        {"not json", "error decoding response body"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        // The path is served again with a new body for each row, and the exact version in the spec
        // makes the client ask for just that path.
        server_.serve("/bad/1.0.0", std::string(c.body));
        const auto manifest = resolve_spec_manifest(client_, "bad@1.0.0");
        ASSERT_FALSE(manifest.has_value());
        EXPECT_EQ(manifest.error().kind, ExtractPackageError::Kind::Http);
        // Broken text and a wrong shape both reach the caller as an HTTP decode error, so only the
        // message tells them apart.
        EXPECT_EQ(manifest.error().http.kind, HttpError::Kind::Decode);
        EXPECT_NE(manifest.error().display().find(c.complaint), std::string::npos) << manifest.error().display();
    }
    // Strictness has limits: a null os reads as an absent one, and an unknown field such as extra
    // is ignored.
    server_.serve("/ok/1.0.0", R"({"name":"ok","version":"1.0.0","dist":{"tarball":"x"},"os":null,"extra":[1]})");
    const auto manifest = resolve_spec_manifest(client_, "ok@1.0.0");
    ASSERT_TRUE(manifest.has_value()) << manifest.error().display();
    EXPECT_FALSE(manifest->os.has_value());
}

TEST(OptionalDependencyPlatform, AppliesOnlyToThisMachinesWords)
{
    struct Case {
        std::optional<std::vector<std::string>> os;
        std::optional<std::vector<std::string>> cpu;
        bool cpu_as_text;
        bool applies;
    };
    // Both fields must allow the machine, so darwin with x64 fails on linux. An absent field
    // allows everything, but an empty list allows nothing. Words are compared exactly: Linux does
    // not match linux, and !win32 does not match it either. Only * stands for any platform.
    const Case kCases[] = {
        {std::nullopt, std::nullopt, false, true},
        {std::vector<std::string>{"darwin"}, std::vector<std::string>{"x64"}, false, false},
        {std::vector<std::string>{"linux", "darwin"}, std::nullopt, false, true},
        {std::nullopt, std::vector<std::string>{"x64"}, true, true},
        {std::nullopt, std::vector<std::string>{"arm64"}, true, false},
        {std::vector<std::string>{"*"}, std::vector<std::string>{"*"}, false, true},
        {std::vector<std::string>{"!win32"}, std::nullopt, false, false},
        {std::vector<std::string>{}, std::nullopt, false, false},
        {std::vector<std::string>{"Linux"}, std::nullopt, false, false},
    };
    // The platform is passed in, so the results do not depend on the machine running the tests.
    const PlatformWords linux_x64{"linux", "x64"};
    for (const auto& c : kCases) {
        RegistryManifest manifest;
        if (c.os)
            manifest.os = StringOrList{*c.os, true};
        // The second value records whether the field was written as a list, so it is the opposite
        // of cpu_as_text.
        if (c.cpu)
            manifest.cpu = StringOrList{*c.cpu, !c.cpu_as_text};
        EXPECT_EQ(optional_dependency_matches_platform(manifest, linux_x64), c.applies);
    }
}

TEST(RegistryDocumentReading, TellsTextThatIsNotJsonFromJsonOfAnotherShape)
{
    // This document also lacks version and dist, yet the repeated key is what gets reported, as a
    // JSON error and not as a shape error.
    const auto repeated = parse_registry_manifest(R"({"name":"n","name":"m"})");
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().kind, RegistryDocumentError::Kind::Json);
    ASSERT_TRUE(repeated.error().json.has_value());
    EXPECT_EQ(repeated.error().json->kind, core::JsonError::Kind::DuplicateKey);

    const auto broken = parse_registry_packument("{");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, RegistryDocumentError::Kind::Json);

    const auto missing = parse_registry_manifest(R"({"name":"n","version":"1.0.0"})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, RegistryDocumentError::Kind::Shape);
    EXPECT_EQ(missing.error().message, "missing field `dist`");
    // A shape error carries just its message; the JSON details are filled in when the text itself
    // could not be read.
    EXPECT_FALSE(missing.error().json.has_value());
}

TEST(OptionalDependencyPlatform, ReadsACpuGivenAsOneText)
{
    // Here the single text goes through the parser, while the table test above builds the same
    // value by hand.
    const auto manifest =
        parse_registry_manifest(R"({"name":"n","version":"1.0.0","dist":{"tarball":"t"},"cpu":"x64"})");
    ASSERT_TRUE(manifest.has_value());
    EXPECT_TRUE(optional_dependency_matches_platform(*manifest, PlatformWords{"linux", "x64"}));
}

}  // namespace
}  // namespace talvaro::agent_installation
