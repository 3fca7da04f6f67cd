/*
 * Checks the ASCII and Unicode white space helpers on raw byte strings and single code points. The
 * Unicode string functions work on UTF-8, and their sizes are in bytes. Malformed sequences are
 * not white space, so they measure as 0 and trimming leaves them in place.
 */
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
    // White space inside the text is kept, as in "a b\tc"; only the ends are trimmed.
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
        std::size_t trailing;  // the same measure at the end
    };
    // One character can take several bytes: U+3000 measures 3. The two ends are judged apart, so a
    // cut lead byte followed by a space gives 0 in front and 1 behind.
    constexpr Case kCases[] = {
        {"", 0, 0},
        {"x ", 0, 1},
        {" x", 1, 0},
        {"\vx", 1, 0},
        {"\xc2\x85x", 2, 0},  // NEXT LINE
        {"\xc2\xa0", 2, 2},  // NO-BREAK SPACE
        {"\xe3\x80\x80x", 3, 0},  // IDEOGRAPHIC SPACE
        {"x\xe3\x80\x80", 0, 3},
        {"\xe2\x80\x8b", 0, 0},  // ZERO WIDTH SPACE is not white space
        {"\xe2\x80", 0, 0},  // a cut sequence
        {"\xc0\xa0", 0, 0},  // an overlong space is ill-formed, not white space
        {"\xc2 ", 0, 1},  // a lead byte without its continuation
        {"\x85", 0, 0},  // a lone continuation byte
        {"\x80\x80", 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(leading_unicode_white_space(c.input), c.expected);
        EXPECT_EQ(trailing_unicode_white_space(c.input), c.trailing);
    }
}

TEST(TrimUnicodeWhiteSpace, DropsWhiteSpaceCharactersAtBothEndsOnly)
{
    struct Case {
        std::string_view input;
        std::string_view trimmed;
        bool blank;
    };
    // The "\xff" literals are split from the "a" after them because a hex escape takes in every
    // hex digit that follows, and "a" is one.
    constexpr Case kCases[] = {
        {"", "", true},
        {" \t\r\n", "", true},
        {"\u00a0\u3000\u2028\xc2\x85", "", true},
        {"\xe2\x80\x83 a b\t\xc2\x85", "a b", false},
        {" \xe2\x80\x8b", "\xe2\x80\x8b", false},  // ZERO WIDTH SPACE is not white space
        {"x\u205f", "x", false},
        {"\xff"
         "a ",
         "\xff"
         "a",
         false},
        {" \xe3\x80", "\xe3\x80", false},
        {"\x85\xa0", "\x85\xa0", false},
        {"\xc0\xa0", "\xc0\xa0", false},
        {"a\xc2", "a\xc2", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trim_unicode_white_space(c.input), c.trimmed);
        // A text is blank exactly when trimming leaves nothing, as the first three rows show.
        EXPECT_EQ(is_blank(c.input), c.blank);
    }
}

TEST(UnicodeWhiteSpace, IsTheWhiteSpaceProperty)
{
    constexpr char32_t kSpace[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                                   0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    // Several values sit right beside a white space range, such as 0x08 and 0x0E around 0x09 to
    // 0x0D, to catch a bound that is off by one.
    constexpr char32_t kNotSpace[] = {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x180E, 0x200B, 0x2060, 0xFEFF, 0xFFFD};
    // The cast prints the code point as a number, since C++20 deletes the output of char32_t to
    // narrow streams.
    for (const auto c : kSpace)
        EXPECT_TRUE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
    for (const auto c : kNotSpace)
        EXPECT_FALSE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace talvaro::core
