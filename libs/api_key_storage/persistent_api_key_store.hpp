#pragma once

#include "api_key_storage/api_key_storage_contracts.hpp"
#include "core/result.hpp"

#include <memory>

namespace talvaro::api_key_storage {

// Joins the cipher and the key file. Sealing and the persistence check happen before the file
// operation and outside its lock, so of two concurrent saves for one provider the first to reach
// the file stores its key and the second finds it there ("api-key-already-stored").
class DefaultPersistentApiKeyStore final : public PersistentApiKeyStore {
public:
    DefaultPersistentApiKeyStore(std::shared_ptr<SafeStorageApiKeyCipher> cipher,
                                 std::shared_ptr<AtomicApiKeyFile> file);

    core::Result<void, ApiKeyStorageError> save_api_key(ProviderId provider, std::string_view api_key) override;
    core::Result<void, ApiKeyStorageError> replace_api_key(ProviderId provider, std::string_view api_key) override;
    StoredApiKeyStatus get_stored_api_key_status(ProviderId provider) override;

protected:
    core::Result<void, ApiKeyStorageError>
    with_stored_api_key(ProviderId provider, const std::function<void(std::string)>& consume) override;

private:
    core::Result<void, ApiKeyStorageError> require_persistence(ProviderId provider);
    core::Result<std::string, ApiKeyStorageError> seal(ProviderId provider, std::string_view api_key);

    std::shared_ptr<SafeStorageApiKeyCipher> cipher_;
    std::shared_ptr<AtomicApiKeyFile> file_;
};

}  // namespace talvaro::api_key_storage
