/*
 * Checks the base64 functions in both forms, the one returning a string and the one writing into a
 * buffer of the caller. Valid pairs must convert both ways, and any other spelling must be refused
 * by both decoders.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talvaro::core {
namespace {

TEST(CoreBase64, WritesAndReadsTheTextOfEveryLengthInTheCallersBuffer)
{
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    constexpr Case kCases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(encode_base64(c.bytes), c.text);
        EXPECT_EQ(decode_base64(c.text), std::optional<std::string>(c.bytes));

        std::string text(base64_encoded_size(c.bytes.size()) + 1, '#');
        encode_base64_into(c.bytes, text.data());
        EXPECT_EQ(text, std::string(c.text) + "#");  // nothing written past its size
        // The capacity is only an upper bound, so the text is cut to the returned length before it
        // is compared.
        std::string bytes(base64_decoded_capacity(c.text.size()), '#');
        const auto written = decode_base64_into(c.text, bytes.data());
        ASSERT_TRUE(written);
        EXPECT_EQ(bytes.substr(0, *written), c.bytes);
    }
}

TEST(CoreBase64, OneTextPerByteString)
{
    // "Zh==" has the length and padding of "Zg==" but sets a bit that no output byte uses;
    // accepting it would give "f" two spellings.
    constexpr std::string_view kRefused[] = {
        "Zg", "Zg=", "Zh==", "Zm9=", "Zg==Zm8=", "Z===", "====", "Zm9v\n", "Zm 9", "Zm9-", "Zm9_", "Z=9v", "Zm9v====",
    };
    for (const auto text : kRefused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decode_base64(text));
        std::string bytes(base64_decoded_capacity(text.size()), '\0');
        EXPECT_FALSE(decode_base64_into(text, bytes.data()));
    }
}

}  // namespace
}  // namespace talvaro::core
