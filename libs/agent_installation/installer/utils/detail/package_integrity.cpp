/*
 * Computes SHA-2 digests with OpenSSL and checks downloaded bytes against an npm integrity value.
 * The value may hold several tokens; the check picks the strongest known algorithm, hashes once
 * and compares base64 text.
 */
#include "agent_installation/installer/utils/detail/package_integrity.hpp"

#include <openssl/evp.h>

#include <array>
#include <optional>
#include <vector>

namespace talvaro::agent_installation {
namespace {

// The strength only ranks the algorithms against each other.
struct Algorithm {
    std::string_view name;
    const EVP_MD* (*digest)();
    int strength;
};

constexpr std::array kAlgorithms = {
    Algorithm{"sha256", EVP_sha256, 1},
    Algorithm{"sha384", EVP_sha384, 2},
    Algorithm{"sha512", EVP_sha512, 3},
};

std::string base64_digest(std::string_view bytes, const EVP_MD* md)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr);
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // terminating zero: 64 bytes need 4 * 22 + 1 = 89. The returned length leaves that zero out.
    std::vector<unsigned char> encoded(4 * ((length + 2) / 3) + 1);
    const int written = EVP_EncodeBlock(encoded.data(), digest, static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(written));
}

}  // namespace

std::string sha512_integrity(std::string_view bytes)
{
    return "sha512-" + base64_digest(bytes, EVP_sha512());
}

core::Result<void, IntegrityError> verify_integrity(std::string_view bytes, std::string_view integrity)
{
    const Algorithm* best = nullptr;
    std::string expected;
    std::size_t start = 0;
    while (start < integrity.size()) {
        // Without a further separator the search gives npos, which min turns into the end of the
        // text; start then passes the end and the loop stops.
        const std::size_t end = std::min(integrity.find_first_of(" \t\n", start), integrity.size());
        const std::string_view token = integrity.substr(start, end - start);
        start = end + 1;
        const std::size_t dash = token.find('-');
        if (token.empty() || dash == std::string_view::npos)
            continue;
        // In "sha512-AbC=?x" the dash is at 6 and the "?" at 11, so the digest is 11 - 6 - 1 = 4
        // characters, "AbC=". Without a "?" the count is huge and substr stops at the token's end.
        const std::string_view name = token.substr(0, dash);
        // Options after "?" are not part of the digest.
        const std::string_view digest = token.substr(dash + 1, token.find('?', dash) - dash - 1);
        for (const auto& algorithm : kAlgorithms) {
            // With "sha256-X sha512-Y" the second token replaces the first, and X is not compared
            // at all; the reverse order gives the same choice.
            if (algorithm.name == name && (best == nullptr || algorithm.strength > best->strength)) {
                best = &algorithm;
                expected = std::string(digest);
            }
        }
    }
    // An empty value or one with only unknown algorithms is an error, not a pass.
    if (best == nullptr)
        return std::unexpected(IntegrityError{"unsupported integrity algorithm: " + std::string(integrity)});
    const std::string actual = base64_digest(bytes, best->digest());
    if (actual != expected)
        return std::unexpected(IntegrityError{"integrity mismatch: expected " + std::string(best->name) + "-" +
                                              expected + ", got " + std::string(best->name) + "-" + actual});
    return {};
}

}  // namespace talvaro::agent_installation
