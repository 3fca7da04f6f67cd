/*
 * Gives providers and error codes their fixed texts; the provider wording is left to the domain's
 * wire functions in both directions, so the names in the key file are the domain's own.
 */
#include "api_key_storage/api_key_storage_types.hpp"

namespace talvaro::api_key_storage {

std::string_view provider_text(ProviderId provider) noexcept
{
    return domain::to_wire(provider);
}

std::optional<ProviderId> provider_from_text(std::string_view text) noexcept
{
    return domain::parse_agent_provider(text);
}

std::string_view error_code_text(ApiKeyStorageErrorCode code) noexcept
{
    switch (code) {
    case ApiKeyStorageErrorCode::AlreadyStored: return "api-key-already-stored";
    case ApiKeyStorageErrorCode::NotStored: return "api-key-not-stored";
    case ApiKeyStorageErrorCode::PersistenceUnavailable: return "api-key-persistence-unavailable";
    case ApiKeyStorageErrorCode::FileAccessDenied: return "api-key-file-access-denied";
    case ApiKeyStorageErrorCode::FileCorrupt: return "api-key-file-corrupt";
    case ApiKeyStorageErrorCode::FileReadFailed: return "api-key-file-read-failed";
    case ApiKeyStorageErrorCode::EncryptionFailed: return "api-key-encryption-failed";
    case ApiKeyStorageErrorCode::DecryptionFailed: return "api-key-decryption-failed";
    case ApiKeyStorageErrorCode::FileUpdateFailed: return "api-key-file-update-failed";
    }
    // Reached only by a value that is no enumerator, such as one cast from an integer, since the
    // switch returns for all nine codes.
    return "api-key-file-read-failed";
}

// Leaves the provider out of the text; a caller that needs it reads the field.
std::string ApiKeyStorageError::display() const
{
    std::string text = "Provider API-key storage operation failed (";
    text += error_code_text(code);
    text += ')';
    return text;
}

}  // namespace talvaro::api_key_storage
