/*
 * Checks the parsing, printing and ordering of SemanticVersion and the matching of
 * VersionRequirement against tables of literal cases. Where an input has to be well formed,
 * value() is called on the result directly, so a refused input fails the test by an exception
 * instead of being skipped. Each loop names its current row in a SCOPED_TRACE, because the
 * expectations inside are shared by all rows.
 */
#include "core/semver.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace talvaro::core {
namespace {

TEST(SemanticVersionParsing, TakesOnlyWholeVersions)
{
    struct Case {
        std::string_view text;
        bool valid;
    };
    // Leading zeros are refused in the three numbers and in numeric pre-release parts ("01.2.3",
    // "1.2.3-01") but allowed in build metadata ("+build.007"). The last row has a major number
    // too large for 64 bits, which must be refused and not wrap.
    constexpr Case kCases[] = {
        {"1.2.3", true},
        {"0.0.0", true},
        {"1.2.3-beta.1", true},
        {"1.2.3-0.alpha", true},
        {"1.2.3+build.007", true},
        {"1.2.3-rc.1+sha.5114f85", true},
        {"1.2", false},
        {"1", false},
        {"v1.2.3", false},
        {"01.2.3", false},
        {"1.2.3-01", false},
        {"1.2.3-", false},
        {"1.2.3-a..b", false},
        {"1.2.3 ", false},
        {"^1.2.3", false},
        {"=1.2.3", false},
        {"", false},
        {"99999999999999999999.0.0", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SemanticVersion::parse(c.text).has_value(), c.valid);
    }
    // The round trip shows that pre-release and build metadata are both kept, not just accepted.
    EXPECT_EQ(SemanticVersion::parse("1.2.3-rc.1+b.2").value().to_string(), "1.2.3-rc.1+b.2");
}

TEST(SemanticVersionOrdering, FollowsPrecedenceThenBuild)
{
    // Ascending order.
    constexpr std::string_view kOrder[] = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
        "1.0.0-rc.1",  "1.0.0",         "1.0.0+build.1",    "1.0.1",      "1.2.0",        "1.10.0",
        "2.0.0-0",     "2.0.0",
    };
    // Only neighbours are compared, 13 pairs for the 14 entries, so a new entry has to go in at
    // its place in the order. "beta.2" before "beta.11" needs numeric parts compared as numbers.
    for (std::size_t i = 0; i + 1 < std::size(kOrder); ++i) {
        SCOPED_TRACE(std::string(kOrder[i]) + " < " + std::string(kOrder[i + 1]));
        EXPECT_LT(SemanticVersion::parse(kOrder[i]).value(), SemanticVersion::parse(kOrder[i + 1]).value());
    }
}

TEST(VersionRequirementMatching, FollowsTheComparatorRules)
{
    struct Case {
        std::string_view requirement;
        std::string_view version;
        bool matches;
    };
    // A bare "1.2" behaves like a caret: 1.9.9 matches, 2.0.0 does not. The caret fixes everything
    // up to the leftmost non-zero number, so ^0.2.3 takes 0.2.9 but not 0.3.0. A pre-release
    // matches only if a comparator names a pre-release of the same three numbers: ^1.5.0-beta.1
    // takes 1.5.0-beta.2 but not 1.6.0-beta.1.
    constexpr Case kCases[] = {
        {"1.2", "1.2.0", true},
        {"1.2", "1.9.9", true},
        {"1.2", "2.0.0", false},
        {"1.2", "1.1.9", false},
        {"^1.2.3", "1.2.3", true},
        {"^1.2.3", "1.99.0", true},
        {"^1.2.3", "2.0.0", false},
        {"^0.2.3", "0.2.9", true},
        {"^0.2.3", "0.3.0", false},
        {"^0.0.3", "0.0.4", false},
        {"^0", "0.9.9", true},
        {"~1.2.3", "1.2.9", true},
        {"~1.2.3", "1.3.0", false},
        {"~1", "1.9.0", true},
        {"=1.2.3", "1.2.3", true},
        {"=1.2.3", "1.2.4", false},
        {">1.2.3", "1.2.4", true},
        {">1.2.3", "1.2.3", false},
        {">=1.2.3, <2.0.0", "1.9.0", true},
        {">=1.2.3, <2.0.0", "2.0.0", false},
        {"<=1.2", "1.2.7", true},
        {"<1.2", "1.2.0", false},
        {"1.*", "1.7.0", true},
        {"1.x", "2.0.0", false},
        {"1.2.x", "1.2.5", true},
        {"*", "3.4.5", true},
        {"*", "3.4.5-beta", false},
        {"^1.0.0", "1.5.0-beta.1", false},
        {"^1.5.0-beta.1", "1.5.0-beta.2", true},
        {"^1.5.0-beta.1", "1.5.0-alpha", false},
        {"^1.5.0-beta.1", "1.6.0-beta.1", false},
        {"^1.5.0-beta.1", "1.6.0", true},
        {">=1.0.0-rc.1, <2.0.0", "1.0.0", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.requirement) + " vs " + std::string(c.version));
        const auto requirement = VersionRequirement::parse(c.requirement);
        // Has to be an ASSERT, as the next statement dereferences the requirement.
        ASSERT_TRUE(requirement.has_value()) << requirement.error().display();
        EXPECT_EQ(requirement->matches(SemanticVersion::parse(c.version).value()), c.matches);
    }
}

TEST(VersionRequirementParsing, RefusesWhatIsNotComparators)
{
    // Only commas separate comparators, so a space, a hyphen range and "||" are refused, as is the
    // empty comparator after a trailing comma.
    constexpr std::string_view kInvalid[] = {
        "", "1.2.3 - 2.0.0", ">=1.2.3 <2.0.0", "latest", "^1 || ^2", "1.*.3", "*, 1.0.0", "v1", ">=", "1.2.3,",
    };
    for (const auto text : kInvalid) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(VersionRequirement::parse(text).has_value());
    }
}

}  // namespace
}  // namespace talvaro::core
