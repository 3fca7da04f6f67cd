#include "core/text.hpp"

#include <gtest/gtest.h>

namespace talvaro::core {
namespace {

TEST(TrimWhitespace, DropsAsciiWhiteSpaceAtBothEndsOnly)
{
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    constexpr Case kCases[] = {
        {"", ""},
        {" \t\n\r\f\v", ""},
        {"git", "git"},
        {"  /usr/bin/git\n", "/usr/bin/git"},
        {"a b\tc", "a b\tc"},
        {"\xc2\xa0x", "\xc2\xa0x"},  // not ASCII white space
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trim_whitespace(c.input), c.expected);
    }
}

}  // namespace
}  // namespace talvaro::core
