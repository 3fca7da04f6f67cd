/*
 * Checks the Base64 codec against fixed pairs in both directions, against texts it must refuse,
 * and by round trips over binary data.
 */
#include "api_key_storage/detail/base64.hpp"

#include <gtest/gtest.h>

namespace talvaro::api_key_storage {
namespace {

struct Vector {
    std::string_view bytes;
    std::string_view text;
};

// The texts cover two, one and no padding characters; the last row produces 62 and 63, the two
// values where the URL-safe alphabet differs.
constexpr Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "+/+/"},
};

TEST(Base64, EncodesAndDecodesTheStandardVectors)
{
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.text);
        EXPECT_EQ(encode_base64(v.bytes).view(), v.text);
        auto decoded = decode_base64(v.text);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->view(), v.bytes);
    }
}

TEST(Base64, RefusesAnythingButCanonicalText)
{
    // Each byte string has exactly one accepted text. "Zg==" decodes to "f", while "Zh==" would
    // give the same byte: h is 33, binary 100001, and its low four bits must be zero.
    constexpr std::string_view kRefused[] = {
        "Zg",  // no padding
        "Zg=",  // short padding
        "Zh==",  // non-zero bits under the padding
        "Zm9=",  // the same with one pad
        "Zg==Zm8=",  // padding before the end
        "Z===",  // three pads
        "====",
        "Zm9v\n",  // whitespace
        "Zm 9",
        "Zm9-",  // URL-safe alphabet
        "Zm9_",     "Z=9v",
    };
    for (auto text : kRefused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decode_base64(text));
    }
}

TEST(Base64, RoundTripsEveryByteValue)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    // The lengths 0, 37, 74 and so on up to 222 leave remainders 0, 1 and 2 modulo 3 in turn, so
    // each padding form occurs.
    for (std::size_t length = 0; length <= bytes.size(); length += 37) {
        auto decoded = decode_base64(encode_base64(bytes.substr(0, length)).view());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->view(), bytes.substr(0, length));
    }
}

}  // namespace
}  // namespace talvaro::api_key_storage
