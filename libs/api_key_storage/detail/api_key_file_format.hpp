#pragma once

#include "api_key_storage/api_key_storage_types.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace talvaro::api_key_storage {

inline constexpr std::uint8_t kApiKeyFileVersion = 1;

// The key file's content: the sealed key of each stored provider as its Base64 text.
struct ApiKeyFileShape {
    std::uint8_t version = kApiKeyFileVersion;
    std::map<ProviderId, std::string> api_key_ciphertext_by_provider;  // ordered as ProviderId

    friend bool operator==(const ApiKeyFileShape&, const ApiKeyFileShape&) = default;
};

// Reads a key file's text. Any departure from the format (including a repeated member, a version
// other than 1, an unknown provider and an empty or non-Base64 value) is "api-key-file-corrupt",
// reported for `provider`. Unknown top-level members are ignored.
core::Result<ApiKeyFileShape, ApiKeyStorageError> parse_api_key_file(std::string_view text, ProviderId provider);

// Compact: {"version":1,"apiKeyCiphertextByProvider":{...}} with providers in ProviderId order,
// no whitespace and no line break at the end.
std::string serialize_api_key_file(const ApiKeyFileShape& shape);

}  // namespace talvaro::api_key_storage
