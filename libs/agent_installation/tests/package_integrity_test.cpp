/*
 * Feeds verify_integrity a table of integrity strings for one fixed archive and compares accepted
 * with refused, then looks at the error text for an algorithm it does not support.
 */
#include "agent_installation/installer/utils/detail/package_integrity.hpp"

#include <gtest/gtest.h>

namespace talvaro::agent_installation {
namespace {

TEST(PackageIntegrity, TheStrongestShaTwoValueDecides)
{
    const std::string bytes = "archive bytes";
    const std::string right = sha512_integrity(bytes);
    // A well-formed sha512 value of other bytes, so its refusal comes from the comparison and not
    // from parsing.
    const std::string wrong = sha512_integrity("other bytes");
    struct Case {
        std::string integrity;
        bool accepted;
    };
    // The weaker entries are wrong on purpose: beside the right sha512 value they must not count.
    const Case kCases[] = {
        {right, true},
        {wrong, false},
        {"sha1-deadbeef " + right, true},
        {"sha256-wrongbutweaker " + right, true},
        {right + "?opt=1", true},
        {"sha1-2jmj7l5rSw0yVb/vlWAYkK/YBwk=", false},
        {"md5-xyz", false},
        {"", false},
        {"sha512", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.integrity);
        EXPECT_EQ(verify_integrity(bytes, c.integrity).has_value(), c.accepted);
    }
    EXPECT_NE(verify_integrity(bytes, "md5-xyz").error().message.find("unsupported integrity algorithm"),
              std::string::npos);
}

}  // namespace
}  // namespace talvaro::agent_installation
