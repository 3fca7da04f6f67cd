#pragma once

#include "core/result.hpp"
#include "platform/secret_store/secret_store.hpp"

#include <mutex>
#include <string>

namespace talvaro::platform {

// Generic-password items in the desktop's Secret Service (gnome-keyring, KWallet, KeePassXC) through
// libsecret. Items carry the attributes "service" and "account" and live in the collection named by
// `collection`: an alias ("default", the user's login keyring) or a collection's D-Bus object path.
//
// A locked collection hides its items from look-ups without an error; every call therefore checks
// the lock state and answers Locked instead of NotFound, so that a caller never replaces a secret it
// merely cannot see. No call ever asks the desktop to unlock (there may be no one to answer a prompt).
// Every call is synchronous and may wait for D-Bus: call from worker threads only.
class LibsecretSecretStore final : public SecretStore {
public:
    explicit LibsecretSecretStore(std::string collection = "default");

    core::Result<SecretBuffer, SecretStoreError> get_secret(std::string_view service,
                                                            std::string_view account) override;
    core::Result<void, SecretStoreError> set_secret(std::string_view service, std::string_view account,
                                                    std::string_view secret) override;
    core::Result<void, SecretStoreError> delete_secret(std::string_view service, std::string_view account) override;

private:
    std::string collection_;
    std::mutex mutex_;  // one conversation with the service at a time
};

}  // namespace talvaro::platform
