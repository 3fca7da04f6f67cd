/*
 * Runs the directory resolution against in-memory maps in place of the process environment, so the
 * results do not depend on the machine. A table covers the order of precedence, and the remaining
 * tests cover the failure and the content of its error.
 */
#include "main/data_directory.hpp"

#include <gtest/gtest.h>

#include <map>

namespace talvaro::main {
namespace {

using Environment = std::map<std::string, std::string, std::less<>>;

EnvironmentLookup lookup_in(const Environment& environment)
{
    // The map is captured by reference, so it must outlive the returned function; the tests pass a
    // named map or a table row, not a temporary.
    return [&environment](std::string_view name) -> std::optional<std::string> {
        const auto it = environment.find(name);
        if (it == environment.end())
            return std::nullopt;
        return it->second;
    };
}

TEST(ApplicationDataDirectory, ResolvesOverrideThenXdgDataHomeThenHome)
{
    struct Case {
        Environment environment;
        std::string_view expected;
    };
    const Case kCases[] = {
        {{{"TALVARO_DATA_DIR", "/tmp/t"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/tmp/t"},
        {{{"TALVARO_DATA_DIR", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/com.talvaro"},
        {{{"XDG_DATA_HOME", "/x/"}, {"HOME", "/h"}}, "/x/com.talvaro"},
        {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}}, "/h/.local/share/com.talvaro"},
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share/com.talvaro"},
        {{{"HOME", "/h"}}, "/h/.local/share/com.talvaro"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expected);
        const auto directory = application_data_directory(lookup_in(c.environment));
        ASSERT_TRUE(directory.has_value());
        // Both sides are normalised so that only the location counts, not how its separators are
        // written.
        EXPECT_EQ(directory->lexically_normal(), std::filesystem::path(c.expected).lexically_normal());
    }
}

TEST(ApplicationDataDirectory, FailsWithoutAnyLocation)
{
    const Environment empty;
    EXPECT_FALSE(application_data_directory(lookup_in(empty)).has_value());
    // A HOME that is set but empty fails just as an absent one does.
    const Environment blank_home{{"HOME", ""}};
    EXPECT_FALSE(application_data_directory(lookup_in(blank_home)).has_value());
}

TEST(ApplicationDataDirectory, AMissingHomeIsNamedAsSuch)
{
    // The relative value is skipped, so the search goes on to HOME and the error names that
    // variable.
    const Environment relative_only{{"XDG_DATA_HOME", "relative"}};
    const auto directory = application_data_directory(lookup_in(relative_only));
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error().kind, DataDirectoryErrorKind::HomeNotSet);
    EXPECT_EQ(directory.error().display(), "the application data directory cannot be resolved: HOME is not set");
}

}  // namespace
}  // namespace talvaro::main
