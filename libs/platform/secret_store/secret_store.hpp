#pragma once

#include "core/result.hpp"

#include <string>
#include <string_view>

namespace talvaro::platform {

// Bytes of a secret that are zero-filled when the buffer is dropped or overwritten. Move-only, so
// that no stray copy outlives its use.
class SecretBuffer {
public:
    SecretBuffer() = default;
    explicit SecretBuffer(std::string_view bytes) : bytes_(bytes) {}
    explicit SecretBuffer(std::size_t size) : bytes_(size, '\0') {}
    // Takes the bytes without a copy, so that no unwiped copy remains.
    static SecretBuffer adopt(std::string&& bytes) noexcept;
    SecretBuffer(SecretBuffer&& other) noexcept;
    SecretBuffer& operator=(SecretBuffer&& other) noexcept;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    ~SecretBuffer();

    std::string_view view() const noexcept { return bytes_; }
    char* data() noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }

    void wipe() noexcept;

private:
    std::string bytes_;
};

// Zero-fills memory in a way the optimiser may not drop.
void wipe_memory(void* data, std::size_t size) noexcept;

enum class SecretStoreErrorKind {
    NotFound,  // no item for this service and account
    Locked,  // the item or the collection that holds it is locked
    Unavailable,  // no secret store answers (no service on the bus, no bus, misconfigured)
    Failed,  // any other failure
};

// Never carries secret bytes: the message describes the failure only.
struct SecretStoreError {
    SecretStoreErrorKind kind = SecretStoreErrorKind::Failed;
    std::string message;

    // "secret store unavailable: <message>"
    std::string display() const;
};

std::string_view secret_store_error_kind_text(SecretStoreErrorKind kind) noexcept;

// A store of generic-password items, each named by a service and an account. Calls may block
// (D-Bus round trips): call them from worker threads only.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    virtual core::Result<SecretBuffer, SecretStoreError> get_secret(std::string_view service,
                                                                    std::string_view account) = 0;
    // Adds the item or replaces the secret of an existing one.
    virtual core::Result<void, SecretStoreError> set_secret(std::string_view service, std::string_view account,
                                                            std::string_view secret) = 0;
    // NotFound when there was no item.
    virtual core::Result<void, SecretStoreError> delete_secret(std::string_view service, std::string_view account) = 0;
};

// Answers every call with Unavailable and the given reason; stands in for a store that could not be
// configured, so that nothing falls back to a weaker store behind the caller's back.
class UnavailableSecretStore final : public SecretStore {
public:
    explicit UnavailableSecretStore(std::string reason) : reason_(std::move(reason)) {}

    core::Result<SecretBuffer, SecretStoreError> get_secret(std::string_view, std::string_view) override;
    core::Result<void, SecretStoreError> set_secret(std::string_view, std::string_view, std::string_view) override;
    core::Result<void, SecretStoreError> delete_secret(std::string_view, std::string_view) override;

private:
    std::string reason_;
};

}  // namespace talvaro::platform
