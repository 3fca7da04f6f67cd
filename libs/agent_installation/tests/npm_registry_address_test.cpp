/*
 * Checks how the npm registry address is chosen and which addresses are accepted. The environment
 * variable npm_config_registry comes first; when it is unset, the runtime's own node is run with
 * npm-cli.js and its printed answer is used. Both sources go through the same address rule, and
 * failures come back as an error with readable text. The variable belongs to the whole process, so
 * each test sets or clears it for a limited scope.
 */
#include "agent_installation/installer/utils/detail/npm_registry_address.hpp"
#include "support/environment_variable.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace talvaro::agent_installation {
namespace {

namespace fs = std::filesystem;

TEST(NpmRegistryAddress, TakesTheEnvironmentsAddressWhenItIsSafe)
{
    struct Case {
        std::string_view configured;
        std::optional<std::string_view> expected;
    };
    constexpr Case kCases[] = {
        {"http://127.0.0.1:4873/", "http://127.0.0.1:4873"},
        {"https://registry.internal/npm/", "https://registry.internal/npm"},
        {"https://registry.internal", "https://registry.internal"},
        {"http://registry.internal/", std::nullopt},
        {"http://localhost:4873/", std::nullopt},
        {"ftp://127.0.0.1/", std::nullopt},
        {"https://user@registry.internal/", std::nullopt},
        {"not an address", std::nullopt},
    };
    test_support::TempDir runtime;  // never asked while the variable is set
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.configured);
        test_support::ScopedEnvironmentVariable variable("npm_config_registry", c.configured);
        const auto address = npm_registry_address(runtime.path());
        if (c.expected) {
            ASSERT_TRUE(address.has_value()) << address.error().display();
            EXPECT_EQ(*address, *c.expected);
        } else {
            ASSERT_FALSE(address.has_value());
            // Each refusal must mention https, so that the reader learns what kind of address is
            // expected.
            EXPECT_NE(address.error().display().find("https"), std::string::npos);
        }
    }
}

class NpmConfigFallback : public ::testing::Test {
protected:
    // A runtime whose node records its arguments and prints `answer`.
    void write_runtime(std::string_view body)
    {
        fs::create_directories(runtime_.path() / "bin");
        fs::create_directories(runtime_.path() / "lib/node_modules/npm/bin");
        // The content can stay empty because node is a shell script here, which receives this path
        // as an argument and does not read the file.
        test_support::write_file(runtime_.path() / "lib/node_modules/npm/bin/npm-cli.js", "");
        const auto node = runtime_.path() / "bin" / "node";
        // The arguments are recorded before the body runs, so they are on disk even if the body
        // exits early or hangs. Each run overwrites the record.
        test_support::write_file(node, "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args\"\n" + std::string(body));
        ::chmod(node.c_str(), 0755);
    }
    test_support::TempDir runtime_;
    // Cleared for the life of the fixture. A value from the developer's environment would
    // otherwise be taken first and npm would not be asked.
    test_support::ScopedEnvironmentVariable unset_{"npm_config_registry", std::nullopt};
};

TEST_F(NpmConfigFallback, AsksTheRuntimesOwnNpm)
{
    write_runtime("echo 'http://127.0.0.1:4873/'\n");
    const auto address = npm_registry_address(runtime_.path());
    ASSERT_TRUE(address.has_value()) << address.error().display();
    EXPECT_EQ(*address, "http://127.0.0.1:4873");
    // The recorded line proves that node was started with the npm-cli.js inside this runtime, not
    // with some npm found elsewhere on the machine.
    EXPECT_EQ(test_support::read_file(runtime_.path() / "bin" / "args"),
              (runtime_.path() / "lib/node_modules/npm/bin/npm-cli.js").string() + " config get registry\n");
}

TEST_F(NpmConfigFallback, FailsWithAClearTextOnEveryOtherOutcome)
{
    struct Case {
        std::string_view body;
        std::string_view text;
    };
    // An address from npm meets the same rule as one from the environment, so plain http to a host
    // name fails here too. The other rows cover a failing exit status and a script that outlasts
    // the 500 ms limit passed below.
    constexpr Case kCases[] = {
        {"echo 'http://registry.internal/'\n", "must be an https address"},
        {"exit 1\n", "npm ended with exit status: 1"},
        {"exec sleep 30\n", "did not answer in time"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        write_runtime(c.body);
        const auto started = std::chrono::steady_clock::now();
        const auto address = npm_registry_address(runtime_.path(), std::chrono::milliseconds(500));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        ASSERT_FALSE(address.has_value());
        EXPECT_NE(address.error().display().find(c.text), std::string::npos) << address.error().display();
    }
}

TEST(NpmConfigMissingRuntime, FailsWithAClearText)
{
    // This test does not use the fixture, so it has to clear the variable itself.
    test_support::ScopedEnvironmentVariable unset("npm_config_registry", std::nullopt);
    // There is no bin/node in the directory, so the process cannot be started at all, which has
    // its own error text.
    test_support::TempDir empty;
    const auto address = npm_registry_address(empty.path());
    ASSERT_FALSE(address.has_value());
    EXPECT_NE(address.error().display().find("Could not ask npm"), std::string::npos);
}

}  // namespace
}  // namespace talvaro::agent_installation
