#pragma once

#include "domain/agents/agent_types.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::api_key_storage {

// The providers whose keys can be stored: the domain's providers, whose declaration order is also
// the order of the key file's entries.
using ProviderId = domain::AgentProvider;

inline constexpr std::array<ProviderId, 3> kProviderIds = {ProviderId::Anthropic, ProviderId::OpenAi, ProviderId::Xai};

// "anthropic", "openai" or "xai".
std::string_view provider_text(ProviderId provider) noexcept;
// Exactly one of the three texts; anything else is none.
std::optional<ProviderId> provider_from_text(std::string_view text) noexcept;

enum class ApiKeyStorageErrorCode {
    AlreadyStored,
    NotStored,
    PersistenceUnavailable,
    FileAccessDenied,
    FileCorrupt,
    FileReadFailed,
    EncryptionFailed,
    DecryptionFailed,
    FileUpdateFailed,
};

// "api-key-already-stored", "api-key-not-stored", ...
std::string_view error_code_text(ApiKeyStorageErrorCode code) noexcept;

struct ApiKeyStorageError {
    ProviderId provider = ProviderId::Anthropic;
    ApiKeyStorageErrorCode code = ApiKeyStorageErrorCode::FileReadFailed;

    // "Provider API-key storage operation failed (<code>)"
    std::string display() const;

    friend bool operator==(const ApiKeyStorageError&, const ApiKeyStorageError&) = default;
};

enum class StoredApiKeyStatusValue {
    NotStored,
    Stored,
    PersistenceUnavailable,
    FileAccessDenied,
    FileCorrupt,
    FileReadFailed,
    DecryptionFailed,
};

struct StoredApiKeyStatus {
    ProviderId provider = ProviderId::Anthropic;
    StoredApiKeyStatusValue status = StoredApiKeyStatusValue::NotStored;

    friend bool operator==(const StoredApiKeyStatus&, const StoredApiKeyStatus&) = default;
};

}  // namespace talvaro::api_key_storage
