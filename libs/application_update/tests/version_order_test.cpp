#include "application_update/detail/version_order.hpp"

#include <gtest/gtest.h>

#include <compare>
#include <string_view>

namespace talvaro::application_update {
namespace {

struct OrderCase {
    std::string_view older;
    std::string_view newer;
};

TEST(VersionOrder, OrdersByComponentsThenPreReleaseThenBuild)
{
    const OrderCase cases[] = {
        {"0.1.0", "0.1.1"},
        {"0.1.9", "0.2.0"},
        {"0.9.0", "0.10.0"},
        {"1.9.9", "2.0.0"},
        {"1.0.0", "10.0.0"},
        {"1.0.0-beta", "1.0.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-alpha.beta", "1.0.0-beta"},
        {"1.0.0-beta", "1.0.0-beta.2"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-alpha.9", "1.0.0-alpha.10"},
        {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"1.0.0-rc.1", "1.0.0"},
        {"1.0.0-Z", "1.0.0-a"},
        {"0.1.0", "0.1.1-beta.1"},
        {"1.2.3", "1.2.3+build.1"},
        {"1.2.3+build.1", "1.2.3+build.2"},
        {"1.2.3+build.9", "1.2.3+build.10"},
        {"1.2.3+1", "1.2.3+01"},
        {"1.2.3+9", "1.2.3+a"},
        {"1.2.3+build", "1.2.3+build.1"},
        {"1.2.3-beta+zzz", "1.2.3"},
        {"1.2.3-beta+1", "1.2.3-beta+2"},
        {"18446744073709551614.0.0", "18446744073709551615.0.0"},
        {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.older) + " < " + std::string(c.newer));
        const auto older = UpdateVersion::parse(c.older);
        const auto newer = UpdateVersion::parse(c.newer);
        ASSERT_TRUE(older.has_value());
        ASSERT_TRUE(newer.has_value());
        EXPECT_EQ(*older <=> *newer, std::strong_ordering::less);
        EXPECT_EQ(*newer <=> *older, std::strong_ordering::greater);
        EXPECT_EQ(*older <=> *older, std::strong_ordering::equal);
        EXPECT_TRUE(is_newer_version(c.newer, c.older));
        EXPECT_FALSE(is_newer_version(c.older, c.newer));
    }
}

TEST(VersionOrder, RefusesTextsThatAreNotSemanticVersions)
{
    const std::string_view cases[] = {
        "",          "1",         "1.2",        "1.2.3.4", "v1.2.3",
        " 1.2.3",    "1.2.3 ",    "01.2.3",     "1.02.3",  "1.2.03",
        "1.2.3-",    "1.2.3-01",  "1.2.3-a..b", "1.2.3+",  "1.2.3+a..b",
        "1.2.3-a_b", "1.2.3+a+b", "-1.2.3",     "1.2.-3",  "18446744073709551616.0.0",
        "1.2.x",
    };
    for (const auto text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(UpdateVersion::parse(text).has_value());
    }
}

TEST(VersionOrder, ReadsTheParts)
{
    const auto version = UpdateVersion::parse("1.20.300-rc.1+build.007");
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->major, 1u);
    EXPECT_EQ(version->minor, 20u);
    EXPECT_EQ(version->patch, 300u);
    EXPECT_EQ(version->pre_release, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(version->build, (std::vector<std::string>{"build", "007"}));
    EXPECT_EQ(version->text(), "1.20.300-rc.1+build.007");
}

struct NewerCase {
    std::string_view candidate;
    std::string_view running;
    bool newer;
};

TEST(VersionOrder, ATextThatDoesNotParseIsBelowEveryVersion)
{
    const NewerCase cases[] = {
        {"0.2.0", "0.1.0", true},          {"0.1.0", "0.1.0", false},        {"0.0.9", "0.1.0", false},
        {"not-a-version", "0.1.0", false}, {"0.0.1", "not-a-version", true}, {"not-a-version", "not-a-version", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.candidate) + " against " + std::string(c.running));
        EXPECT_EQ(is_newer_version(c.candidate, c.running), c.newer);
    }
}

}  // namespace
}  // namespace talvaro::application_update
