#include "agent_installation/installer/utils/extract_package.hpp"
#include "agent_installation/installer/utils/installed_package_version.hpp"
#include "registry_fixture.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace talvaro::agent_installation {
namespace {

namespace fs = std::filesystem;
using testing::FakeRegistry;
using testing::file_entry;
using testing::TestHttpServer;

class PackageExtractionTest : public ::testing::Test {
protected:
    core::Result<void, ExtractPackageError> extract(std::string_view spec)
    {
        return extract_with_deps(spec, modules(), PackageSource{registry_.base_url(), {}, {"linux", "x64"}});
    }
    // Nested, so that a name that walks up two folders still lands inside the test's own folder.
    fs::path modules() const { return dir_.path() / "a/b/node_modules"; }
    int downloads(const std::string& name, const std::string& version) const
    {
        return server_.request_count(registry_.tarball_path(name, version));
    }

    test_support::TempDir dir_;
    TestHttpServer server_;
    FakeRegistry registry_{server_};
};

TEST_F(PackageExtractionTest, InstallsADiamondOnceAndEveryPackageSideBySide)
{
    registry_.publish({.name = "top", .version = "1.0.0", .dependencies = {{"left", "^1"}, {"right", "^1"}}});
    registry_.publish({.name = "left", .version = "1.0.0", .dependencies = {{"@base/core", "^2"}}});
    registry_.publish({.name = "right", .version = "1.1.0", .dependencies = {{"@base/core", "~2.0"}}});
    registry_.publish({.name = "@base/core",
                       .version = "2.0.3",
                       .files = {file_entry("package/bin/cli.js", "#!/usr/bin/env node\n", 0755)}});

    const auto result = extract("top@1.0.0");
    ASSERT_TRUE(result.has_value()) << result.error().display();
    for (const auto& [name, version] :
         {std::pair{"top", "1.0.0"}, {"left", "1.0.0"}, {"right", "1.1.0"}, {"@base/core", "2.0.3"}}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(matches_installed_version(modules() / name, version));
        EXPECT_EQ(downloads(name, version), 1);
    }
    EXPECT_EQ(test_support::file_mode(modules() / "@base/core/bin/cli.js"), 0755u);
    EXPECT_FALSE(fs::exists(modules() / "left" / "node_modules"));
}

TEST_F(PackageExtractionTest, EndsACycleAtThePackageAlreadyVisited)
{
    registry_.publish({.name = "ping", .version = "1.0.0", .dependencies = {{"pong", "1.0.0"}}});
    registry_.publish({.name = "pong", .version = "1.0.0", .dependencies = {{"ping", "^1.0.0"}}});
    const auto result = extract("ping@1.0.0");
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(downloads("ping", "1.0.0"), 1);
    EXPECT_EQ(downloads("pong", "1.0.0"), 1);
}

TEST_F(PackageExtractionTest, PutsAnAliasUnderItsOwnName)
{
    registry_.publish({.name = "app", .version = "1.0.0", .dependencies = {{"string-width-cjs", "npm:real@^4"}}});
    registry_.publish({.name = "real", .version = "4.2.0"});
    const auto result = extract("app@1.0.0");
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_TRUE(matches_installed_version(modules() / "string-width-cjs", "4.2.0"));
    EXPECT_FALSE(fs::exists(modules() / "real"));
}

TEST_F(PackageExtractionTest, InstallsOnlyTheOptionalDependenciesOfThisPlatform)
{
    registry_.publish({.name = "tool",
                       .version = "1.0.0",
                       .dependencies = {{"shared", "1.0.0"}},
                       .optional_dependencies = {{"tool-linux-x64", "1.0.0"},
                                                 {"tool-darwin-x64", "1.0.0"},
                                                 {"tool-linux-arm64", "1.0.0"},
                                                 {"tool-missing", "1.0.0"},
                                                 {"shared", "1.0.0"}}});
    registry_.publish({.name = "shared", .version = "1.0.0", .os = {"darwin"}});
    registry_.publish({.name = "tool-linux-x64", .version = "1.0.0", .os = {"linux"}, .cpu = {"x64"}});
    registry_.publish({.name = "tool-darwin-x64", .version = "1.0.0", .os = {"darwin"}, .cpu = {"x64"}});
    registry_.publish({.name = "tool-linux-arm64", .version = "1.0.0", .os = {"linux"}, .cpu = {"arm64"}});

    const auto result = extract("tool@1.0.0");
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_TRUE(fs::exists(modules() / "tool-linux-x64" / "package.json"));
    EXPECT_FALSE(fs::exists(modules() / "tool-darwin-x64"));
    EXPECT_FALSE(fs::exists(modules() / "tool-linux-arm64"));
    EXPECT_FALSE(fs::exists(modules() / "tool-missing"));
    // An ordinary dependency is not held to the platform; its optional twin is already visited.
    EXPECT_TRUE(fs::exists(modules() / "shared" / "package.json"));
    EXPECT_EQ(downloads("shared", "1.0.0"), 1);
}

TEST_F(PackageExtractionTest, WritesTwoVersionsOfOneNameIntoTheSameFolder)
{
    registry_.publish({.name = "root", .version = "1.0.0", .dependencies = {{"a", "1.0.0"}, {"dup", "1.0.0"}}});
    registry_.publish({.name = "a", .version = "1.0.0", .dependencies = {{"dup", "2.0.0"}}});
    registry_.publish({.name = "dup", .version = "1.0.0", .files = {file_entry("package/old.js", "old")}});
    registry_.publish({.name = "dup", .version = "2.0.0", .files = {file_entry("package/new.js", "new")}});
    const auto result = extract("root@1.0.0");
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_TRUE(matches_installed_version(modules() / "dup", "1.0.0"));
    EXPECT_TRUE(fs::exists(modules() / "dup" / "old.js"));
    EXPECT_TRUE(fs::exists(modules() / "dup" / "new.js"));
}

TEST_F(PackageExtractionTest, RefusesAnArchiveThatDoesNotProveItselfBeforeUnpackingIt)
{
    struct Case {
        std::string_view label;
        FakeRegistry::Version version;
        ExtractPackageError::Kind kind;
    };
    const std::string other_origin = "http://127.0.0.2:" + registry_.base_url().substr(17) + "/x/-/x-1.0.0.tgz";
    const Case kCases[] = {
        {"mismatch",
         {.name = "x", .version = "1.0.0", .integrity_override = "sha512-AAAA"},
         ExtractPackageError::Kind::Integrity},
        {"no integrity",
         {.name = "x", .version = "1.0.0", .with_integrity = false},
         ExtractPackageError::Kind::Integrity},
        {"weak algorithm",
         {.name = "x", .version = "1.0.0", .integrity_override = "sha1-2jmj7l5rSw0yVb/vlWAYkK/YBwk="},
         ExtractPackageError::Kind::Integrity},
        {"another origin",
         {.name = "x", .version = "1.0.0", .tarball_url_override = other_origin},
         ExtractPackageError::Kind::UntrustedTarball},
        {"another scheme",
         {.name = "x", .version = "1.0.0", .tarball_url_override = "file:///etc/passwd"},
         ExtractPackageError::Kind::UntrustedTarball},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        registry_.publish(c.version);
        const auto result = extract("x@1.0.0");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.kind) << result.error().display();
        EXPECT_FALSE(fs::exists(modules() / "x" / "package.json"));
    }
}

TEST_F(PackageExtractionTest, RefusesADependencyNameThatIsAPath)
{
    registry_.publish({.name = "host", .version = "1.0.0", .dependencies = {{"../../escape", "1.0.0"}}});
    registry_.publish({.name = "escape", .version = "1.0.0"});
    const auto result = extract("host@1.0.0");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "invalid package name: ../../escape");
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
        EXPECT_NE(entry.path().filename(), "escape") << entry.path();
}

TEST_F(PackageExtractionTest, StopsAtTheFirstFailingDependency)
{
    registry_.publish({.name = "main", .version = "1.0.0", .dependencies = {{"absent", "^1"}, {"later", "1.0.0"}}});
    registry_.publish({.name = "later", .version = "1.0.0"});
    const auto result = extract("main@1.0.0");
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().display().find("404 Not Found"), std::string::npos) << result.error().display();
    EXPECT_TRUE(fs::exists(modules() / "main" / "package.json"));
    EXPECT_FALSE(fs::exists(modules() / "later"));
}

TEST(InstalledPackageVersion, MatchesOnlyTheSameText)
{
    test_support::TempDir dir;
    struct Case {
        std::string_view package_json;
        bool matches;
    };
    constexpr Case kCases[] = {
        {R"({"version":"2"})", true},
        {R"({"version":2})", false},
        {R"({"version":"2.0"})", false},
        {"{", false},
        {R"({})", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.package_json);
        test_support::write_file(dir.path() / "package.json", c.package_json);
        EXPECT_EQ(matches_installed_version(dir.path(), "2"), c.matches);
    }
    EXPECT_FALSE(matches_installed_version(dir.path() / "missing", "2"));
}

}  // namespace
}  // namespace talvaro::agent_installation
