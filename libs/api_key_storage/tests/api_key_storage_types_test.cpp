/*
 * Pins the texts of the storage error codes and the mapping between providers and their names in
 * both directions.
 */
#include "api_key_storage/api_key_storage_types.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace talvaro::api_key_storage {
namespace {

TEST(ApiKeyStorageTypes, CodesAndProvidersReadAsWritten)
{
    // The message carries the code's text but not the provider, although the error was built with
    // OpenAi.
    EXPECT_EQ((ApiKeyStorageError{ProviderId::OpenAi, ApiKeyStorageErrorCode::AlreadyStored}).display(),
              "Provider API-key storage operation failed (api-key-already-stored)");
    // Each text is spelled out instead of being derived, so a renamed or swapped code fails here.
    // A new code needs its own row, as nothing checks that the table is complete.
    constexpr std::pair<ApiKeyStorageErrorCode, std::string_view> kCodes[] = {
        {ApiKeyStorageErrorCode::AlreadyStored, "api-key-already-stored"},
        {ApiKeyStorageErrorCode::NotStored, "api-key-not-stored"},
        {ApiKeyStorageErrorCode::PersistenceUnavailable, "api-key-persistence-unavailable"},
        {ApiKeyStorageErrorCode::FileAccessDenied, "api-key-file-access-denied"},
        {ApiKeyStorageErrorCode::FileCorrupt, "api-key-file-corrupt"},
        {ApiKeyStorageErrorCode::FileReadFailed, "api-key-file-read-failed"},
        {ApiKeyStorageErrorCode::EncryptionFailed, "api-key-encryption-failed"},
        {ApiKeyStorageErrorCode::DecryptionFailed, "api-key-decryption-failed"},
        {ApiKeyStorageErrorCode::FileUpdateFailed, "api-key-file-update-failed"},
    };
    for (const auto& [code, text] : kCodes)
        EXPECT_EQ(error_code_text(code), text);
    for (ProviderId provider : kProviderIds)
        EXPECT_EQ(provider_from_text(provider_text(provider)), provider);
    // Lookup is exact: a different case or an empty text gives no provider, not a default one.
    EXPECT_FALSE(provider_from_text("ANTHROPIC"));
    EXPECT_FALSE(provider_from_text(""));
}

}  // namespace
}  // namespace talvaro::api_key_storage
