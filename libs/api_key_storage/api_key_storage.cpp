/*
 * Assembles the persistent API key store from a cipher, which gets the secret store and the master
 * key's names, and a key file in the given directory. One overload takes the secret store from the
 * caller; the other creates the one the environment selects and hands it to the first.
 */
#include "api_key_storage/api_key_storage.hpp"

#include "api_key_storage/detail/atomic_api_key_file.hpp"
#include "api_key_storage/detail/safe_storage_api_key_cipher.hpp"
#include "platform/secret_store/secret_store_selection.hpp"

namespace talvaro::api_key_storage {

std::shared_ptr<PersistentApiKeyStore> create_persistent_api_key_store(const std::filesystem::path& directory,
                                                                       std::shared_ptr<platform::SecretStore> secrets,
                                                                       std::shared_ptr<logging::MainLog> log)
{
    // `log` is copied here and moved only into the file below, since both parts need it; moving it
    // here would leave the file with a null log.
    auto cipher = std::make_shared<PlatformSafeStorageApiKeyCipher>(
        std::string(kMasterKeyService), std::string(kMasterKeyAccount), std::move(secrets), log);
    auto file = std::make_shared<JsonAtomicApiKeyFile>(directory / kApiKeyFileName, std::move(log));
    return std::make_shared<DefaultPersistentApiKeyStore>(std::move(cipher), std::move(file));
}

std::shared_ptr<PersistentApiKeyStore> create_persistent_api_key_store(const std::filesystem::path& directory,
                                                                       std::shared_ptr<logging::MainLog> log)
{
    auto secrets = platform::create_secret_store(platform::secret_store_selection_from_environment(), directory);
    return create_persistent_api_key_store(directory, std::move(secrets), std::move(log));
}

}  // namespace talvaro::api_key_storage
