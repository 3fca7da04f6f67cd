#pragma once

// The minisign public keys built into the application. Only the production key is trusted; the
// development key is there so that a production slot holding it makes every verification fail.

#include "application_update/service/minisign_error.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::application_update {

// Each key text is Base64 of a minisign public-key file (its comment line, then the key line).
// The production key is ours: whoever publishes updates signed with another key must put that
// key's public text here.
inline constexpr std::string_view kProductionKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzc5MzU2MzkzNzBFMzIwClJXUWc0M0NUWXpWNURNbVVRS3V6M0Zue"
    "VFMclErdWQzdlg2MU5GY2I1KzY2ZThmL3R4a2pWNEpMCg==";
inline constexpr std::string_view kDevelopmentKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQ0QxQkQxMDBEMERBQTkzRApSV1E5cWRyUUFORWJ6VUl4cHhBWEdKTk"
    "QvdGhGaWZoalVEUUMxRSt5djF1VDhDai82OUUxbk5WZAo=";

// The two key texts a verifier works with; the built-in ones unless a test hands in its own.
struct SigningKeys {
    std::string production{kProductionKey};
    std::string development{kDevelopmentKey};
};

// A minisign Ed25519 public key.
struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};

    bool operator==(const MinisignPublicKey&) const = default;
};

// A key text that cannot serve, with its display text ("Missing public key", ...).
struct SigningKeyError {
    std::string message;
    // The key line's refusal, where the key line is what failed.
    std::optional<MinisignError> key_line = std::nullopt;

    std::string display() const { return message; }
};

// The production key to verify with, refused when it has the development key's material.
core::Result<MinisignPublicKey, SigningKeyError> trusted_key(const SigningKeys& keys = {});

// The decoded key line without its algorithm and key id: for a well-formed key, the 32 bytes of
// the Ed25519 key. Serves only to compare the two built-in keys.
core::Result<std::string, SigningKeyError> key_material(std::string_view key_text);

}  // namespace talvaro::application_update
