#pragma once

#include <array>
#include <cstddef>

namespace talvaro::api_key_storage {

// The 256-bit key every API key is sealed under. Each copy zero-fills its bytes when it is
// dropped or overwritten.
class MasterKey {
public:
    static constexpr std::size_t kSize = 32;
    using Bytes = std::array<unsigned char, kSize>;

    MasterKey() = default;
    explicit MasterKey(const Bytes& bytes) noexcept : bytes_(bytes) {}
    MasterKey(const MasterKey& other) noexcept = default;
    MasterKey& operator=(const MasterKey& other) noexcept;
    ~MasterKey();

    const unsigned char* data() const noexcept { return bytes_.data(); }
    unsigned char* data() noexcept { return bytes_.data(); }
    static constexpr std::size_t size() noexcept { return kSize; }

    void wipe() noexcept;

private:
    Bytes bytes_{};
};

}  // namespace talvaro::api_key_storage
