#pragma once

// Checks a downloaded archive against its Subresource Integrity value ("sha512-<Base64>", possibly
// several space-separated). Only the SHA-2 algorithms count; the strongest one given decides.

#include "core/result.hpp"

#include <string>
#include <string_view>

namespace talvaro::agent_installation {

struct IntegrityError {
    std::string message;  // "unsupported integrity algorithm: md5-…", "integrity mismatch: expected … got …"
};

core::Result<void, IntegrityError> verify_integrity(std::string_view bytes, std::string_view integrity);

// "sha512-" and the Base64 SHA-512 digest of `bytes`.
std::string sha512_integrity(std::string_view bytes);

}  // namespace talvaro::agent_installation
