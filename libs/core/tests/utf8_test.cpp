#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talvaro::core {
namespace {

struct LossyCase {
    std::string_view input;
    std::string_view expected;
};

#define U_FFFD "\xEF\xBF\xBD"

constexpr LossyCase kLossyCases[] = {
    {"", ""},
    {"plain ascii", "plain ascii"},
    {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},  // U+FFFF is a valid scalar value
    {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
    {"\x80", U_FFFD},  // lone continuation byte
    {"a\xBF"
     "b",
     "a" U_FFFD "b"},
    {"\xC0\x80", U_FFFD U_FFFD},  // C0 can never start a sequence
    {"\xC1\xBF", U_FFFD U_FFFD},
    {"\xE0\x80\x80", U_FFFD U_FFFD U_FFFD},  // overlong three-byte form
    {"\xED\xA0\x80", U_FFFD U_FFFD U_FFFD},  // surrogate
    {"\xF0\x80\x80\x80", U_FFFD U_FFFD U_FFFD U_FFFD},  // overlong four-byte form
    {"\xF4\x90\x80\x80", U_FFFD U_FFFD U_FFFD U_FFFD},  // above U+10FFFF
    {"\xF5\x80", U_FFFD U_FFFD},
    {"\xFF", U_FFFD},
    {"\xE2\x82", U_FFFD},  // truncated: one replacement for the subpart
    {"\xE2\x82"
     "A",
     U_FFFD "A"},
    {"\xF0\x9F\x98", U_FFFD},
    {"\xF0\x9F\x98"
     "\xF0\x9F\x98\x80",
     U_FFFD "\xF0\x9F\x98\x80"},
    {"\xC3", U_FFFD},
    // The example of maximal subparts used in the Unicode standard.
    {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" U_FFFD U_FFFD U_FFFD "b" U_FFFD "c" U_FFFD U_FFFD "d"},
    // Past the eight-byte ASCII fast path.
    {"0123456789abcdefghij\x80klmnopqrstuvwxyz", "0123456789abcdefghij" U_FFFD "klmnopqrstuvwxyz"},
    {"0123456789abcdef\xC3\xA9", "0123456789abcdef\xC3\xA9"},
};

TEST(Utf8Decoding, ReplacesEachMaximalIllFormedSubpart)
{
    for (const auto& c : kLossyCases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
        EXPECT_EQ(decode_lossy(c.input), c.expected);
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
    }
}

TEST(Utf8Decoding, EmbeddedNulIsValid)
{
    const std::string text("a\0b", 3);
    EXPECT_TRUE(is_valid_utf8(text));
    EXPECT_EQ(decode_lossy(text), text);
}

}  // namespace
}  // namespace talvaro::core
