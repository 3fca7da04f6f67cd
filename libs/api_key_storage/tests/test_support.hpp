/*
 * Gives key storage tests their shared tools: Base64 and directory helpers, a gtest fixture that
 * makes random keys, and a secret store held in a map. The fixture records each key it makes and
 * each error text it extracts, so that a later check can search the texts for the keys. The store
 * answers its calls under one mutex, counts reads and writes, and returns an injected error while
 * a test has one set. Its item and put go straight to the map, so a test can look behind the calls
 * it is counting.
 */
#pragma once

#include "api_key_storage/api_key_storage_types.hpp"
#include "api_key_storage/detail/base64.hpp"
#include "api_key_storage/persistent_api_key_store.hpp"
#include "core/result.hpp"
#include "platform/secret_store/secret_store.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>

namespace talvaro::api_key_storage::testing {

namespace fs = std::filesystem;

inline ApiKeyStorageError error(ProviderId provider, ApiKeyStorageErrorCode code)
{
    return ApiKeyStorageError{provider, code};
}

using test_support::file_mode;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Base64 as plain text, for building and checking file and secret-store contents.
inline std::string base64_text(std::string_view bytes)
{
    return std::string(encode_base64(bytes).view());
}

// The bytes behind Base64 text; empty when the text is not canonical Base64.
inline std::string base64_bytes(std::string_view text)
{
    auto decoded = decode_base64(text);
    return decoded ? std::string(decoded->view()) : std::string();
}

// Every name in `directory` other than `keep`.
inline std::vector<std::string> other_entries(const fs::path& directory, std::string_view keep)
{
    std::vector<std::string> names;
    // directory_iterator would throw on a missing directory; here that case counts as having no
    // entries.
    if (!fs::exists(directory))
        return names;
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.path().filename() != keep)
            names.push_back(entry.path().filename().string());
    return names;
}

// What the key store fixtures share: the keys and error texts a test has seen, remembered so that
// the test's end can check that no key material leaked into them.
class KeyStoreFixture : public ::testing::Test {
protected:
    // Only a view of the prefix is kept, so the text behind it must outlive the fixture, as a
    // string literal does.
    explicit KeyStoreFixture(std::string_view key_prefix) : key_prefix_(key_prefix) {}

    // A fresh random key; remembered.
    std::string key() { return key(key_prefix_); }
    std::string key(std::string_view prefix)
    {
        std::random_device random;
        secrets_seen_.push_back(std::string(prefix) + std::to_string(random()) + std::to_string(random()));
        return secrets_seen_.back();
    }

    // The error, remembered; fails the test when `result` succeeded.
    template <class T>
    ApiKeyStorageError error_of(const core::Result<T, ApiKeyStorageError>& result)
    {
        EXPECT_FALSE(result.has_value());
        // EXPECT_FALSE does not stop the test, so a success has to leave before error() is read.
        // The caller gets a default error and no text is remembered.
        if (result)
            return {};
        error_texts_.push_back(result.error().display());
        return result.error();
    }

    core::Result<std::string, ApiKeyStorageError> use(PersistentApiKeyStore& store, ProviderId provider)
    {
        // The callback hands the key back unchanged, which makes the stored key the result. It is
        // not added to secrets_seen_ here.
        return store.use_stored_api_key(provider, [](std::string key) { return key; });
    }

    std::vector<std::string> secrets_seen_;
    std::vector<std::string> error_texts_;

private:
    std::string_view key_prefix_;
};

// A secret store in memory whose answers a test can turn into failures.
class InMemorySecretStore final : public platform::SecretStore {
public:
    core::Result<platform::SecretBuffer, platform::SecretStoreError> get_secret(std::string_view service,
                                                                                std::string_view account) override
    {
        std::lock_guard lock(mutex_);
        // Counted before the injected failure and the lookup, so failed reads count too.
        ++gets;
        if (get_failure)
            return std::unexpected(platform::SecretStoreError{*get_failure, "injected"});
        auto item = items_.find(key(service, account));
        if (item == items_.end())
            return std::unexpected(platform::SecretStoreError{platform::SecretStoreErrorKind::NotFound, "no item"});
        return platform::SecretBuffer(item->second);
    }

    core::Result<void, platform::SecretStoreError> set_secret(std::string_view service, std::string_view account,
                                                              std::string_view secret) override
    {
        std::lock_guard lock(mutex_);
        ++sets;
        // An injected failure leaves the stored item as it was, although the attempt has been
        // counted.
        if (set_failure)
            return std::unexpected(platform::SecretStoreError{*set_failure, "injected"});
        items_[key(service, account)] = std::string(secret);
        return {};
    }

    core::Result<void, platform::SecretStoreError> delete_secret(std::string_view service,
                                                                 std::string_view account) override
    {
        std::lock_guard lock(mutex_);
        // erase returns the number of items removed, so zero means there was none. Deletions are
        // not counted and ignore the injected failures.
        if (items_.erase(key(service, account)) == 0)
            return std::unexpected(platform::SecretStoreError{platform::SecretStoreErrorKind::NotFound, "no item"});
        return {};
    }

    std::optional<std::string> item(std::string_view service, std::string_view account)
    {
        std::lock_guard lock(mutex_);
        auto found = items_.find(key(service, account));
        if (found == items_.end())
            return std::nullopt;
        return found->second;
    }

    // Replaces an item already stored under the pair, without raising sets or consulting
    // set_failure.
    void put(std::string_view service, std::string_view account, std::string secret)
    {
        std::lock_guard lock(mutex_);
        items_[key(service, account)] = std::move(secret);
    }

    std::atomic<int> gets{0};
    std::atomic<int> sets{0};
    // While set, get_secret fails with this kind even for a stored item; resetting it brings the
    // items back.
    std::optional<platform::SecretStoreErrorKind> get_failure;
    std::optional<platform::SecretStoreErrorKind> set_failure;

private:
    static std::string key(std::string_view service, std::string_view account)
    {
        // The separator keeps pairs apart that would otherwise join to the same text: "ab" with
        // "c" gives "ab\nc", while "a" with "bc" gives "a\nbc".
        return std::string(service) + '\n' + std::string(account);
    }

    std::mutex mutex_;
    std::map<std::string, std::string> items_;
};

}  // namespace talvaro::api_key_storage::testing
