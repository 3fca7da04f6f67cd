/*
 * Nests three guards on one variable and checks its value as each scope opens and closes.
 */
#include "support/environment_variable.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace talvaro::test_support {
namespace {

TEST(ScopedEnvironmentVariable, PutsBackTheValueOrTheAbsence)
{
    // Starts from a known absence, so the last check holds even if the variable was set outside
    // the test.
    const ScopedEnvironmentVariable clear("TALVARO_SUPPORT_TEST", std::nullopt);
    {
        const ScopedEnvironmentVariable set("TALVARO_SUPPORT_TEST", "one");
        EXPECT_STREQ(std::getenv("TALVARO_SUPPORT_TEST"), "one");
        {
            const ScopedEnvironmentVariable unset("TALVARO_SUPPORT_TEST", std::nullopt);
            EXPECT_EQ(std::getenv("TALVARO_SUPPORT_TEST"), nullptr);
        }
        EXPECT_STREQ(std::getenv("TALVARO_SUPPORT_TEST"), "one");
    }
    EXPECT_EQ(std::getenv("TALVARO_SUPPORT_TEST"), nullptr);
}

}  // namespace
}  // namespace talvaro::test_support
