/*
 * Zero-fills secret bytes before their storage is released or reused, and turns store errors into
 * text. The buffer's moves, its destructor and wipe() all end in wipe_memory, so a move leaves its
 * source cleared and empty. The unavailable store ignores its arguments and answers with a copy of
 * its stored reason.
 */
#include "platform/secret_store/secret_store.hpp"

#include <string.h>

namespace talvaro::platform {

void wipe_memory(void* data, std::size_t size) noexcept
{
    if (data != nullptr && size > 0)
        ::explicit_bzero(data, size);
}

SecretBuffer SecretBuffer::adopt(std::string&& bytes) noexcept
{
    SecretBuffer buffer;
    buffer.bytes_ = std::move(bytes);
    // The moved-from string can still hold the secret: a 10-byte one usually sits inside the
    // string object, so the move copies it and leaves the old bytes behind.
    wipe_memory(bytes.data(), bytes.capacity());
    bytes.clear();
    return buffer;
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept : bytes_(std::move(other.bytes_))
{
    // A short string lives inside the object itself and is copied, not moved.
    other.wipe();
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept
{
    if (this != &other) {
        // Must come before the assignment, which may free the old storage or hand it to `other`
        // without clearing it.
        wipe();
        bytes_ = std::move(other.bytes_);
        other.wipe();
    }
    return *this;
}

SecretBuffer::~SecretBuffer()
{
    wipe();
}

void SecretBuffer::wipe() noexcept
{
    // The whole capacity: an earlier, longer content may still sit past the current size.
    wipe_memory(bytes_.data(), bytes_.capacity());
    bytes_.clear();
}

std::string_view secret_store_error_kind_text(SecretStoreErrorKind kind) noexcept
{
    switch (kind) {
    case SecretStoreErrorKind::NotFound: return "not found";
    case SecretStoreErrorKind::Locked: return "locked";
    case SecretStoreErrorKind::Unavailable: return "unavailable";
    case SecretStoreErrorKind::Failed: return "failed";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "failed";
}

std::string SecretStoreError::display() const
{
    // Locked with an empty message gives "secret store locked", without the colon.
    std::string text = "secret store ";
    text += secret_store_error_kind_text(kind);
    if (!message.empty()) {
        text += ": ";
        text += message;
    }
    return text;
}

core::Result<SecretBuffer, SecretStoreError> UnavailableSecretStore::get_secret(std::string_view, std::string_view)
{
    return std::unexpected(SecretStoreError{SecretStoreErrorKind::Unavailable, reason_});
}

core::Result<void, SecretStoreError> UnavailableSecretStore::set_secret(std::string_view, std::string_view,
                                                                        std::string_view)
{
    return std::unexpected(SecretStoreError{SecretStoreErrorKind::Unavailable, reason_});
}

core::Result<void, SecretStoreError> UnavailableSecretStore::delete_secret(std::string_view, std::string_view)
{
    return std::unexpected(SecretStoreError{SecretStoreErrorKind::Unavailable, reason_});
}

}  // namespace talvaro::platform
