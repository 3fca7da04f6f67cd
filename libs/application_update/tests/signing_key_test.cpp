/*
 * Checks how the updater's public keys are read and when a pair of them is accepted. A key text is
 * Base64 around two lines, a comment and a Base64 key line; key_material gives what follows the
 * algorithm and the key id in that line, and trusted_key gives the production key unless a text
 * cannot be read or both keys hold the same material. Most tests make fresh key pairs and spoil
 * one of the two slots, while the built-in keys go through the same functions as they are.
 */
#include "application_update/service/signing_key.hpp"
#include "application_update/testing/test_signing.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace talvaro::application_update {
namespace {

using testing::base64;
using testing::TestKeyPair;

TEST(BuiltInSigningKeys, AreMinisignPublicKeyTextsOf152Characters)
{
    EXPECT_EQ(kProductionKey.size(), 152u);
    EXPECT_EQ(kDevelopmentKey.size(), 152u);
    const auto production = key_material(kProductionKey);
    const auto development = key_material(kDevelopmentKey);
    ASSERT_TRUE(production.has_value()) << production.error().display();
    ASSERT_TRUE(development.has_value()) << development.error().display();
    // The key line holds 42 bytes: 2 for the algorithm, 8 for the key id and the 32 of an Ed25519
    // public key, which are what remains as material.
    EXPECT_EQ(production->size(), 32u);
    EXPECT_EQ(development->size(), 32u);
    // Equal material would make trusted_key refuse the pair.
    EXPECT_NE(*production, *development);
}

TEST(BuiltInSigningKeys, TheProductionKeyIsTrusted)
{
    const auto key = trusted_key();
    ASSERT_TRUE(key.has_value()) << key.error().display();
}

TEST(TrustedKey, RefusesTheDevelopmentKeyMaterialInTheProductionSlot)
{
    const TestKeyPair production;
    const TestKeyPair development;
    // The same key bytes under a chosen key id: the texts differ but the material is equal, so a
    // comparison of whole texts would let this pair through.
    const auto same_material = production.public_key_text_with_key_id({1, 2, 3, 4, 5, 6, 7, 8});
    for (const auto& keys : {SigningKeys{production.public_key_text(), same_material},
                             SigningKeys{same_material, production.public_key_text()},
                             SigningKeys{production.public_key_text(), production.public_key_text()}}) {
        const auto key = trusted_key(keys);
        ASSERT_FALSE(key.has_value());
        EXPECT_EQ(key.error().display(), "The development updater key cannot be used for production");
    }
    // The counterpart with two unrelated pairs shows that the refusals above come from the shared
    // material.
    EXPECT_TRUE(trusted_key(SigningKeys{production.public_key_text(), development.public_key_text()}).has_value());
}

struct KeyCase {
    std::string text;
    std::string_view message;  // empty: any message
};

TEST(TrustedKey, RefusesKeyTextsThatCannotServe)
{
    const TestKeyPair development;
    // The texts fail at different depths: no key line, a key line of 7 bytes, outer text that is
    // not Base64, outer text cut to 10 characters (not a multiple of four), and bytes that are not
    // UTF-8. "EX" with 40 bytes has the right 42 and fails on its algorithm alone; "Ed" with 41
    // has the right algorithm and is one byte too long.
    const KeyCase cases[] = {
        {base64("untrusted comment: only a comment"), "Missing public key"},
        {base64("untrusted comment: short key\n" + base64("Ed12345") + "\n"), ""},
        {"not base64!", ""},
        {base64("untrusted comment: x\n").substr(0, 10), ""},
        {base64("untrusted comment: bad\n\xff\xfe\n"), ""},
        {base64("untrusted comment: wrong algorithm\n" + base64(std::string("EX") + std::string(40, 'k')) + "\n"), ""},
        {base64("untrusted comment: too long\n" + base64(std::string("Ed") + std::string(41, 'k')) + "\n"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto key = trusted_key(SigningKeys{c.text, development.public_key_text()});
        ASSERT_FALSE(key.has_value());
        // An empty message skips only the comparison of the wording; the refusal itself has been
        // required above.
        if (!c.message.empty()) {
            EXPECT_EQ(key.error().display(), c.message);
        }
    }
}

struct KeyLineCase {
    std::string text;
    std::string_view message;
    std::optional<MinisignError::Kind> key_line;  // none: the key line was never read
};

TEST(TrustedKey, KeepsTheKeyLinesRefusalAsItsCause)
{
    const TestKeyPair development;
    const KeyLineCase cases[] = {
        {base64("untrusted comment: wrong algorithm\n" + base64(std::string("EX") + std::string(40, 'k')) + "\n"),
         "Unsupported public key algorithm", MinisignError::Kind::Algorithm},
        {base64("untrusted comment: too long\n" + base64(std::string("Ed") + std::string(41, 'k')) + "\n"),
         "Invalid public key length", MinisignError::Kind::Length},
        {base64("untrusted comment: short key\n" + base64("Ed12345") + "\n"), "Invalid public key length",
         MinisignError::Kind::Length},
        {base64("untrusted comment: not base64\n!!!!\n"), "Invalid public key encoding", MinisignError::Kind::Encoding},
        {base64("untrusted comment: only a comment"), "Missing public key", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto key = trusted_key(SigningKeys{c.text, development.public_key_text()});
        ASSERT_FALSE(key.has_value());
        EXPECT_EQ(key.error().display(), c.message);
        // A text with only a comment has no key line to refuse, so its error must come without a
        // cause.
        ASSERT_EQ(key.error().key_line.has_value(), c.key_line.has_value());
        if (c.key_line) {
            EXPECT_EQ(key.error().key_line->kind, *c.key_line);
            // The outer error shows the cause's own words, so both displays must be equal.
            EXPECT_EQ(key.error().key_line->display(), c.message);
        }
    }
}

TEST(TrustedKey, RefusesWhenTheDevelopmentKeyCannotBeRead)
{
    const TestKeyPair production;
    // A development key that cannot be read is a refusal too, since without its material there is
    // nothing to compare the production key with.
    const auto missing = trusted_key(SigningKeys{production.public_key_text(), base64("untrusted comment: none")});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().display(), "Missing public key");
    const auto short_key =
        trusted_key(SigningKeys{production.public_key_text(), base64("c\n" + base64("Ed12345") + "\n")});
    ASSERT_FALSE(short_key.has_value());
    // The same seven bytes in the production slot give "Invalid public key length". Here the
    // message is the plainer one that key_material gives for a line too short to hold algorithm
    // and key id.
    EXPECT_EQ(short_key.error().display(), "Invalid public key");
}

TEST(KeyMaterial, IsTheKeyLineWithoutAlgorithmAndKeyId)
{
    const TestKeyPair pair;
    // Blanks before the text and a newline after it must not disturb the Base64 decoding.
    const auto material = key_material("  " + pair.public_key_text() + "\n");
    ASSERT_TRUE(material.has_value());
    EXPECT_EQ(material->size(), 32u);
    // Another key id over the same key leaves the material unchanged, which is what lets
    // trusted_key recognise a key under a different id.
    EXPECT_EQ(*material, *key_material(pair.public_key_text_with_key_id({9, 9, 9, 9, 9, 9, 9, 9})));
    // Ten bytes leave an empty material; nine or fewer are no key.
    EXPECT_EQ(key_material(base64("c\r\n" + base64("0123456789") + "\r\n")).value(), "");
    EXPECT_EQ(key_material(base64("c\n" + base64("012345678"))).error().display(), "Invalid public key");
}

}  // namespace
}  // namespace talvaro::application_update
