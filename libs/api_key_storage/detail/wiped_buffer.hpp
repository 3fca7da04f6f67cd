#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvaro::api_key_storage {

// Bytes that may be secret (the master key, its Base64 text): zero-filled over their whole
// capacity when dropped, overwritten or moved from, so no copy outlives its use. Move-only; it
// never grows, since a reallocation would leave the old bytes behind unwiped.
class WipedBuffer {
public:
    WipedBuffer() = default;
    explicit WipedBuffer(std::size_t size) : bytes_(size, '\0') {}
    WipedBuffer(WipedBuffer&& other) noexcept;
    WipedBuffer& operator=(WipedBuffer&& other) noexcept;
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    ~WipedBuffer();

    std::string_view view() const noexcept { return bytes_; }
    char* data() noexcept { return bytes_.data(); }
    unsigned char* bytes() noexcept { return reinterpret_cast<unsigned char*>(bytes_.data()); }
    std::size_t size() const noexcept { return bytes_.size(); }

    // Keeps the first `size` bytes (no more than there are) and zero-fills the rest.
    void truncate(std::size_t size) noexcept;
    void wipe() noexcept;

private:
    std::string bytes_;
};

}  // namespace talvaro::api_key_storage
