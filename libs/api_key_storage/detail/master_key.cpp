/*
 * Clears key bytes with OPENSSL_cleanse, which compilers do not optimise away as they may a plain
 * memset before destruction.
 */
#include "api_key_storage/detail/master_key.hpp"

#include <openssl/crypto.h>

namespace talvaro::api_key_storage {

MasterKey& MasterKey::operator=(const MasterKey& other) noexcept
{
    if (this != &other) {
        wipe();
        bytes_ = other.bytes_;
    }
    return *this;
}

MasterKey::~MasterKey()
{
    wipe();
}

void MasterKey::wipe() noexcept
{
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

}  // namespace talvaro::api_key_storage
