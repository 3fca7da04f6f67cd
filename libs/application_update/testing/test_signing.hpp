#pragma once

// Minisign key pairs and signatures made inside the tests, in the published minisign format.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::application_update::testing {

struct SignatureOptions {
    bool prehashed = true;  // "ED"; false gives a legacy "Ed" signature over the raw file
    std::string trusted_comment = "timestamp:1767225600\tfile:update.app.tar.gz\thashed";
    std::optional<std::array<std::uint8_t, 8>> key_id;  // another key id than the key's own
};

class TestKeyPair {
public:
    // A fresh Ed25519 key pair with a random key id.
    TestKeyPair();

    const std::array<std::uint8_t, 8>& key_id() const noexcept { return key_id_; }

    // Base64 of the public-key file, as the built-in key texts are written.
    std::string public_key_text(std::string_view comment = "minisign public key") const;
    // The same public key under another key id: the same key material.
    std::string public_key_text_with_key_id(const std::array<std::uint8_t, 8>& key_id) const;

    // The four-line signature file of `content`.
    std::string signature_file(std::string_view content, const SignatureOptions& options = {}) const;
    // Base64 of signature_file: the form of the "signature" member.
    std::string signature_text(std::string_view content, const SignatureOptions& options = {}) const;

private:
    std::array<std::uint8_t, 8> key_id_{};
    std::array<unsigned char, 32> public_key_{};
    std::array<unsigned char, 64> secret_key_{};
};

std::string base64(std::string_view bytes);

}  // namespace talvaro::application_update::testing
