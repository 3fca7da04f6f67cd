#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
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

TEST(Utf8Decoding, ScalarsReadOneAtATimeCoverTheLossyText)
{
    // Reading scalar by scalar must give the same units the lossy decoder keeps and replaces.
    for (const auto& c : kLossyCases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
        std::string rebuilt;
        for (std::size_t at = 0; at < c.input.size();) {
            const auto [scalar, length] = decode_scalar(c.input, at);
            ASSERT_GE(length, 1u);
            rebuilt += scalar == U'\uFFFD' ? std::string(U_FFFD) : std::string(c.input.substr(at, length));
            at += length;
        }
        EXPECT_EQ(rebuilt, c.expected);
    }
}

TEST(Utf8Decoding, ReadsTheScalarValueAtAnOffset)
{
    struct Case {
        std::string_view bytes;
        std::size_t at;
        char32_t scalar;
        std::size_t length;
    };
    constexpr Case kCases[] = {
        {"a", 0, U'a', 1},
        {"x\xC3\xA9", 1, U'\u00E9', 2},
        {"\xE3\x80\x80", 0, U'\u3000', 3},
        {"\xF0\x9F\x98\x80", 0, U'\U0001F600', 4},
        {"\xF4\x8F\xBF\xBF", 0, U'\U0010FFFF', 4},
        {"\xC0\xA0", 0, U'\uFFFD', 1},  // overlong space
        {"\xE0\x80\xA0", 0, U'\uFFFD', 1},  // overlong space
        {"\xED\xA0\x80", 0, U'\uFFFD', 1},  // surrogate
        {"\xC2 ", 0, U'\uFFFD', 1},  // no continuation byte
        {"\xE2\x80", 0, U'\uFFFD', 2},  // cut short
        {"\x85", 0, U'\uFFFD', 1},  // lone continuation byte
        {"\xFF", 0, U'\uFFFD', 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        const auto decoded = decode_scalar(c.bytes, c.at);
        EXPECT_EQ(static_cast<std::uint32_t>(decoded.scalar), static_cast<std::uint32_t>(c.scalar));
        EXPECT_EQ(decoded.length, c.length);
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
