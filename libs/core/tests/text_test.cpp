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

TEST(LeadingUnicodeWhiteSpace, MeasuresOneWhiteSpaceCharacterAtTheFront)
{
    struct Case {
        std::string_view input;
        std::size_t expected;
    };
    constexpr Case kCases[] = {
        {"", 0},
        {"x ", 0},
        {" x", 1},
        {"\vx", 1},
        {"\xc2\x85x", 2},  // NEXT LINE
        {"\xc2\xa0", 2},  // NO-BREAK SPACE
        {"\xe3\x80\x80x", 3},  // IDEOGRAPHIC SPACE
        {"\xe2\x80\x8b", 0},  // ZERO WIDTH SPACE is not white space
        {"\xe2\x80", 0},  // a cut sequence
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(leading_unicode_white_space(c.input), c.expected);
    }
}

}  // namespace
}  // namespace talvaro::core
