/*
 * Makes minisign public keys and signatures with libsodium, so that tests can sign content
 * themselves. The constructor fills the key pair and the key id, and the const methods build texts
 * from them. signature_file signs the content, then signs that signature together with the trusted
 * comment; signature_text wraps the result in Base64 once more. The options change single parts of
 * a signature to produce ones a verifier may refuse.
 */
#include "application_update/testing/test_signing.hpp"

#include "core/base64.hpp"

#include <sodium.h>

#include <stdexcept>

namespace talvaro::application_update::testing {
namespace {

std::string bytes_of(const unsigned char* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace

std::string base64(std::string_view bytes)
{
    return core::encode_base64(bytes);
}

TestKeyPair::TestKeyPair()
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
}

std::string TestKeyPair::public_key_text(std::string_view comment) const
{
    // "Ed", 8 bytes of key id and 32 of public key make 42 bytes, or 56 Base64 characters.
    const auto line =
        base64("Ed" + bytes_of(key_id_.data(), key_id_.size()) + bytes_of(public_key_.data(), public_key_.size()));
    return base64("untrusted comment: " + std::string(comment) + "\n" + line + "\n");
}

std::string TestKeyPair::public_key_text_with_key_id(const std::array<std::uint8_t, 8>& key_id) const
{
    const auto line =
        base64("Ed" + bytes_of(key_id.data(), key_id.size()) + bytes_of(public_key_.data(), public_key_.size()));
    return base64("untrusted comment: minisign public key\n" + line + "\n");
}

std::string TestKeyPair::signature_file(std::string_view content, const SignatureOptions& options) const
{
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                       nullptr, 0);
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    // The prehashed kind signs the 64-byte hash, the legacy kind the content itself.
    if (options.prehashed)
        crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), secret_key_.data());
    else
        crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(content.data()),
                             content.size(), secret_key_.data());
    // Another id changes just the label; the signing key stays the same, so both signatures still
    // match this pair's public key.
    const auto& key_id = options.key_id ? *options.key_id : key_id_;
    // The two letters tell the kinds apart by case alone. With 8 bytes of key id and 64 of
    // signature the line holds 74 bytes, or 100 Base64 characters.
    const auto signature_line =
        base64(std::string(options.prehashed ? "ED" : "Ed") + bytes_of(key_id.data(), key_id.size()) +
               bytes_of(signature.data(), signature.size()));
    // Raw signature bytes followed by the comment's text, without its "trusted comment: " label or
    // line break; the verifier must join them in the same order.
    const auto global_message = bytes_of(signature.data(), signature.size()) + options.trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), secret_key_.data());
    return "untrusted comment: signature from minisign secret key\n" + signature_line +
        "\ntrusted comment: " + options.trusted_comment + "\n" + base64(bytes_of(global.data(), global.size())) + "\n";
}

std::string TestKeyPair::signature_text(std::string_view content, const SignatureOptions& options) const
{
    return base64(signature_file(content, options));
}

}  // namespace talvaro::application_update::testing
