#include "agent_runtimes/codex/detail/sha256.hpp"

#include <openssl/evp.h>

#include <array>

namespace talvaro::agent_runtimes::codex::detail {

std::string sha256_hex(std::string_view bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // SHA-256 over memory cannot fail short of allocation failure; an empty result then matches
    // no digest, which refuses the adapter.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(std::size_t{length} * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0f]);
    }
    return text;
}

}  // namespace talvaro::agent_runtimes::codex::detail
