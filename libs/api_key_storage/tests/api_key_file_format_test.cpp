/*
 * Pins the text form of the key file from both sides: what the serializer writes, byte for byte,
 * and what the parser accepts or refuses. Writing has one compact form, while reading is lenient
 * about layout and unknown members but strict about the two members it knows. The parser takes a
 * provider only to label its error, so a refusal concerns the whole text and not one entry.
 */
#include "api_key_storage/detail/api_key_file_format.hpp"

#include <gtest/gtest.h>

namespace talvaro::api_key_storage {
namespace {

TEST(ApiKeyFileFormat, WritesVersionFirstAndProvidersInOrderWithoutWhitespace)
{
    // The entries go in as xai, anthropic, openai and must come out as anthropic, openai, xai, so
    // the output does not depend on insertion order.
    ApiKeyFileShape shape;
    shape.api_key_ciphertext_by_provider[ProviderId::Xai] = "eA==";
    shape.api_key_ciphertext_by_provider[ProviderId::Anthropic] = "YQ==";
    shape.api_key_ciphertext_by_provider[ProviderId::OpenAi] = "bw==";
    EXPECT_EQ(serialize_api_key_file(shape),
              R"({"version":1,"apiKeyCiphertextByProvider":{"anthropic":"YQ==","openai":"bw==","xai":"eA=="}})");
    EXPECT_EQ(serialize_api_key_file(ApiKeyFileShape{}), R"({"version":1,"apiKeyCiphertextByProvider":{}})");
}

TEST(ApiKeyFileFormat, ReadsAnyWhitespaceAndOrderAndIgnoresUnknownMembers)
{
    // The version 7 inside "extra" must not be taken for the top-level one, which is 1 and comes
    // last. Repeated names are tolerated here because they belong to unknown members; a repeated
    // "version" is refused even when both values agree.
    constexpr std::string_view kText =
        " {\n  \"extra\": {\"version\": 7, \"extra\": 1, \"extra\": 2},\n"
        "  \"note\": 1, \"note\": \"again\",\n"
        "  \"apiKeyCiphertextByProvider\" : { \"xai\" : \"eA==\", \"openai\":\"bw==\" },\n"
        "  \"version\" : 1\n}\n";
    auto shape = parse_api_key_file(kText, ProviderId::OpenAi);
    ASSERT_TRUE(shape);
    ApiKeyFileShape expected;
    expected.api_key_ciphertext_by_provider = {{ProviderId::OpenAi, "bw=="}, {ProviderId::Xai, "eA=="}};
    EXPECT_EQ(*shape, expected);
    // Writing the parsed shape back gives the compact form, without "extra" and "note".
    EXPECT_EQ(serialize_api_key_file(*shape),
              R"({"version":1,"apiKeyCiphertextByProvider":{"openai":"bw==","xai":"eA=="}})");
}

TEST(ApiKeyFileFormat, EverythingElseIsCorruptForTheProviderAsked)
{
    // The version must be the integer 1: 1.0 and the string "1" are refused, and 257 catches a
    // parser that narrows to eight bits, since 257 modulo 256 is 1. Provider names are
    // case-sensitive, and one unknown name, empty value or malformed Base64 value spoils the whole
    // file.
    constexpr std::string_view kCorrupt[] = {
        "",
        "{",
        R"({"version":1,"apiKeyCiphertextByProvider":{"anthropic":"YQ=="})",  // truncated
        "[]",
        "null",
        R"({"apiKeyCiphertextByProvider":{}})",
        R"({"version":1})",
        R"({"version":2,"apiKeyCiphertextByProvider":{}})",
        R"({"version":0,"apiKeyCiphertextByProvider":{}})",
        R"({"version":-1,"apiKeyCiphertextByProvider":{}})",
        R"({"version":257,"apiKeyCiphertextByProvider":{}})",
        R"({"version":1.0,"apiKeyCiphertextByProvider":{}})",
        R"({"version":"1","apiKeyCiphertextByProvider":{}})",
        R"({"version":1,"version":1,"apiKeyCiphertextByProvider":{}})",
        R"({"version":1,"apiKeyCiphertextByProvider":{},"apiKeyCiphertextByProvider":{}})",
        R"({"version":1,"apiKeyCiphertextByProvider":[]})",
        R"({"version":1,"apiKeyCiphertextByProvider":{"google":"YQ=="}})",
        R"({"version":1,"apiKeyCiphertextByProvider":{"Anthropic":"YQ=="}})",
        R"({"version":1,"apiKeyCiphertextByProvider":{"anthropic":""}})",
        R"({"version":1,"apiKeyCiphertextByProvider":{"anthropic":1}})",
        R"({"version":1,"apiKeyCiphertextByProvider":{"anthropic":null}})",
        R"({"version":1,"apiKeyCiphertextByProvider":{"anthropic":"YQ="}})",
        R"({"version":1,"apiKeyCiphertextByProvider":{"anthropic":"Y Q=="}})",
        R"({"version":1,"apiKeyCiphertextByProvider":{"anthropic":"YQ==","anthropic":"Yg=="}})",
        R"({"version":1,"apiKeyCiphertextByProvider":{}} trailing)",
        "\xEF\xBB\xBF{\"version\":1,\"apiKeyCiphertextByProvider\":{}}",  // byte-order mark
    };
    for (auto text : kCorrupt) {
        SCOPED_TRACE(text);
        auto shape = parse_api_key_file(text, ProviderId::Xai);
        ASSERT_FALSE(shape);
        // The error names Xai, the provider asked for, even where the bad entry belongs to
        // anthropic.
        EXPECT_EQ(shape.error(), (ApiKeyStorageError{ProviderId::Xai, ApiKeyStorageErrorCode::FileCorrupt}));
    }
}

}  // namespace
}  // namespace talvaro::api_key_storage
