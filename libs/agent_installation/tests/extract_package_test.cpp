#include "agent_installation/installer/utils/detail/extract_package.hpp"
#include "agent_installation/installer/utils/detail/installed_package_version.hpp"
#include "registry_fixture.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace talvaro::agent_installation {
namespace {

namespace fs = std::filesystem;
using testing::FakeRegistry;
using testing::file_entry;
using testing::TestHttpServer;

class PackageExtractionTest : public ::testing::Test {
protected:
    core::Result<void, ExtractPackageError> extract(std::string_view specifier)
    {
        return extract_with_deps(specifier, modules(), PackageSource{registry_.base_url(), {}, {"linux", "x64"}});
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
    const int port = std::stoi(registry_.base_url().substr(17));
    const std::string other_port =
        "http://127.0.0.1:" + std::to_string(port == 65535 ? port - 1 : port + 1) + "/x/-/x-1.0.0.tgz";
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
        {"the registry's host on another port",
         {.name = "x", .version = "1.0.0", .tarball_url_override = other_port},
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

TEST_F(PackageExtractionTest, SaysWhyAnArchiveFromElsewhereIsRefused)
{
    // Both reasons of the check, another origin and another scheme, read the same.
    const std::string other_origin = "http://127.0.0.2:" + registry_.base_url().substr(17) + "/x/-/x-1.0.0.tgz";
    for (const std::string& url : {other_origin, std::string("ftp://127.0.0.1/x-1.0.0.tgz")}) {
        SCOPED_TRACE(url);
        registry_.publish({.name = "x", .version = "1.0.0", .tarball_url_override = url});
        const auto result = extract("x@1.0.0");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().display(),
                  "the archive of x@1.0.0 is not served from the registry's own origin over https: " + url);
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

// Runs `work` on a thread of its own with a stack of `stack_bytes`, and waits for it.
void run_with_stack(std::size_t stack_bytes, const std::function<void()>& work)
{
    pthread_attr_t attributes;
    ASSERT_EQ(::pthread_attr_init(&attributes), 0);
    ASSERT_EQ(::pthread_attr_setstacksize(&attributes, stack_bytes), 0);
    pthread_t thread;
    auto* job = new std::function<void()>(work);
    ASSERT_EQ(::pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(argument));
                      (*owned)();
                      return nullptr;
                  },
                  job),
              0);
    ::pthread_attr_destroy(&attributes);
    ::pthread_join(thread, nullptr);
}

TEST_F(PackageExtractionTest, WalksAChainFarDeeperThanTheCallStackCouldHold)
{
    // A walk of one call per level took some 1.5 KiB of stack a level (it ran out of the default
    // 8 MiB after about 5,500 levels); this chain on a 1 MiB stack would need several times that.
    constexpr int kDepth = 4000;
    for (int i = 0; i < kDepth; ++i) {
        FakeRegistry::Version version{.name = "p" + std::to_string(i), .version = "1.0.0"};
        if (i + 1 < kDepth)
            version.dependencies = {{"p" + std::to_string(i + 1), "1.0.0"}};
        if (i + 1 == kDepth)
            version.dependencies = {{"p0", "1.0.0"}};  // and a cycle back to the top
        registry_.publish(version);
    }
    core::Result<void, ExtractPackageError> result = std::unexpected(ExtractPackageError::io("not run"));
    run_with_stack(std::size_t{1} << 20, [&] { result = extract("p0@1.0.0"); });
    ASSERT_TRUE(result.has_value()) << result.error().display();
    for (const int i : {0, 1, kDepth / 2, kDepth - 1}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(matches_installed_version(modules() / ("p" + std::to_string(i)), "1.0.0"));
    }
    EXPECT_EQ(downloads("p0", "1.0.0"), 1);
}

TEST_F(PackageExtractionTest, WalksChildrenInOrderEachWithItsSubtreeFirst)
{
    registry_.publish({.name = "root", .version = "1.0.0", .dependencies = {{"a", "1.0.0"}, {"b", "1.0.0"}}});
    registry_.publish({.name = "a", .version = "1.0.0", .dependencies = {{"a1", "1.0.0"}, {"a2", "1.0.0"}}});
    registry_.publish({.name = "a1", .version = "1.0.0", .dependencies = {{"a1x", "1.0.0"}}});
    for (const auto* name : {"a2", "a1x", "b"})
        registry_.publish({.name = name, .version = "1.0.0"});
    ASSERT_TRUE(extract("root@1.0.0").has_value());
    std::vector<std::string> order;
    for (const auto& request : server_.requests())
        if (request.ends_with(".tgz"))
            order.push_back(request.substr(1, request.find('/', 1) - 1));
    EXPECT_EQ(order, (std::vector<std::string>{"root", "a", "a1", "a1x", "a2", "b"}));
}

TEST_F(PackageExtractionTest, StopsUnpackingPastTheWriteLimitAndRemovesThatPackage)
{
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 20;
    // Zeros compress to almost nothing: a tarball of a few KiB names megabytes.
    const std::string half(kLimit / 2 + 1, '\0');
    registry_.publish({.name = "first",
                       .version = "1.0.0",
                       .dependencies = {{"second", "1.0.0"}},
                       .files = {file_entry("package/data.bin", half)}});
    registry_.publish({.name = "second", .version = "1.0.0", .files = {file_entry("package/data.bin", half)}});
    registry_.publish({.name = "alone", .version = "1.0.0", .files = {file_entry("package/data.bin", half)}});
    PackageSource source{registry_.base_url(), {}, {"linux", "x64"}};
    source.unpack_size_limit = kLimit;

    // One package under the limit; two together past it, counted over the whole extraction.
    ASSERT_TRUE(extract_with_deps("alone@1.0.0", modules(), source).has_value());
    const auto result = extract_with_deps("first@1.0.0", modules(), source);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ExtractPackageError::Kind::Io);
    EXPECT_EQ(result.error().display(), "refusing to write data.bin: unpacking would write more than 1048576 bytes");
    EXPECT_TRUE(matches_installed_version(modules() / "first", "1.0.0"));
    EXPECT_FALSE(fs::exists(modules() / "second"));
    EXPECT_TRUE(matches_installed_version(modules() / "alone", "1.0.0"));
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
