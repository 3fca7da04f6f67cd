#pragma once

// Minisign verification of update packages: only prehashed signatures (BLAKE2b-512 of the file)
// by the built-in production key pass. Every failure is the one code verificationFailed; no finer
// reason leaves here and nothing is logged.

#include "application_update/commands.hpp"
#include "application_update/service/package_directory.hpp"
#include "application_update/service/signing_key.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace talvaro::core {
class TaskRunner;
}

namespace talvaro::application_update {

class SignatureVerifier {
public:
    // The built-in keys.
    SignatureVerifier() = default;
    explicit SignatureVerifier(SigningKeys keys) : keys_(std::move(keys)) {}

    // Checks `archive` against `signature_text` (Base64 of a signature file; white space around it
    // ignored). The key id and the prehashed kind are decided before the archive is opened; the
    // archive is then hashed as a stream and never changed. Blocks while it reads.
    core::Result<void, UpdateErrorCode> verify_archive(const std::filesystem::path& archive,
                                                       std::string_view signature_text) const;

    // verify_archive as one task of `blocking_pool`, waited for. A task that cannot start or ends
    // without a result, and a stop request, count as verificationFailed.
    core::Result<void, UpdateErrorCode> verify_package(const std::weak_ptr<core::TaskRunner>& blocking_pool,
                                                       std::filesystem::path package, std::string signature_text,
                                                       std::stop_token stop = {}) const;

    // A private copy of `archive` (copy_to_temp, on the calling thread), verified on the pool;
    // none when copying or verifying fails, the copy's directory then removed.
    std::optional<PackageDirectory> verified_copy(const std::weak_ptr<core::TaskRunner>& blocking_pool,
                                                  const std::filesystem::path& archive, std::string_view signature_text,
                                                  std::stop_token stop = {}) const;

    const SigningKeys& keys() const noexcept { return keys_; }

private:
    SigningKeys keys_;
};

}  // namespace talvaro::application_update
