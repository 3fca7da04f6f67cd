#include "api_key_storage/detail/wiped_buffer.hpp"

#include <openssl/crypto.h>

#include <utility>

namespace talvaro::api_key_storage {

WipedBuffer::WipedBuffer(WipedBuffer&& other) noexcept : bytes_(std::move(other.bytes_))
{
    // A short string lives inside the object itself and is copied, not moved.
    other.wipe();
}

WipedBuffer& WipedBuffer::operator=(WipedBuffer&& other) noexcept
{
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        other.wipe();
    }
    return *this;
}

WipedBuffer::~WipedBuffer()
{
    wipe();
}

void WipedBuffer::truncate(std::size_t size) noexcept
{
    if (size >= bytes_.size())
        return;
    OPENSSL_cleanse(bytes_.data() + size, bytes_.size() - size);
    bytes_.resize(size);
}

void WipedBuffer::wipe() noexcept
{
    // The whole capacity: an earlier, longer content may still sit past the current size.
    OPENSSL_cleanse(bytes_.data(), bytes_.capacity());
    bytes_.clear();
}

}  // namespace talvaro::api_key_storage
