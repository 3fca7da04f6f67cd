/*
 * Checks an update archive against a minisign signature with libsodium and gives either success or
 * one error code. verified_copy copies the archive and hands the copy to verify_package, which
 * runs verify_archive as a pool task and waits for its result through a oneshot channel.
 * verify_archive settles the key and the signature's form first, then hashes the file and checks
 * two signatures made by the same key. The methods share just keys_, and the pool task works on
 * its own copy of the verifier.
 */
#include "application_update/service/verification.hpp"

#include "application_update/service/detail/minisign.hpp"
#include "application_update/service/kept_update.hpp"
#include "core/base64.hpp"
#include "core/file.hpp"
#include "core/oneshot.hpp"
#include "core/task_runner.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace talvaro::application_update {
namespace {

constexpr std::size_t kReadPiece = 65536;

std::unexpected<UpdateErrorCode> failed()
{
    return std::unexpected(UpdateErrorCode::VerificationFailed);
}

// BLAKE2b-512 of the whole file, read once in pieces through one buffer.
std::optional<std::array<unsigned char, crypto_generichash_BYTES_MAX>> hash_file(const std::filesystem::path& path)
{
    auto fd = core::open_no_follow(path, O_RDONLY);
    if (!fd)
        return std::nullopt;
    // BLAKE2b mixes the digest length into its state, so init and final must name the same length;
    // a null key of length 0 means unkeyed hashing.
    crypto_generichash_state state;
    if (crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX) != 0)
        return std::nullopt;
    std::vector<unsigned char> buffer(kReadPiece);
    for (;;) {
        // A 150000-byte file arrives as 65536, 65536 and 18928 bytes when reads are full, then 0
        // ends the loop. Short reads are fine, since just `got` bytes are hashed.
        const auto got = ::read(fd->get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        // An empty file also ends here, on the first read, and gives the hash of no bytes rather
        // than a failure.
        if (got == 0)
            break;
        crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(got));
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    if (crypto_generichash_final(&state, hash.data(), hash.size()) != 0)
        return std::nullopt;
    return hash;
}

}  // namespace

core::Result<void, UpdateErrorCode> SignatureVerifier::verify_archive(const std::filesystem::path& archive,
                                                                      std::string_view signature_text) const
{
    // sodium_init returns 1 when the library is already running, so repeated calls pass; a
    // negative value alone means failure.
    if (sodium_init() < 0)
        return failed();
    const auto key = trusted_key(keys_);
    if (!key)
        return failed();

    const auto file = core::decode_base64(core::trim_unicode_white_space(signature_text));
    if (!file || !core::is_valid_utf8(*file))
        return failed();
    const auto signature = detail::parse_signature_file(*file);
    if (!signature)
        return failed();
    // Both decided before the archive is opened: a foreign key or a signature over the raw file
    // never costs a read of the archive.
    if (signature->key_id != key->key_id || !signature->prehashed)
        return failed();

    const auto hash = hash_file(archive);
    if (!hash)
        return failed();
    // The signed message is the 64-byte hash, not the archive's own bytes.
    if (crypto_sign_verify_detached(signature->signature.data(), hash->data(), hash->size(), key->key.data()) != 0)
        return failed();
    // The global signature covers the signature and the trusted comment together.
    std::vector<unsigned char> global_message(signature->signature.begin(), signature->signature.end());
    // If the trusted comment alone was altered, the check above still passes and the one below
    // fails.
    global_message.insert(global_message.end(), signature->trusted_comment.begin(), signature->trusted_comment.end());
    if (crypto_sign_verify_detached(signature->global_signature.data(), global_message.data(), global_message.size(),
                                    key->key.data()) != 0)
        return failed();
    return {};
}

core::Result<void, UpdateErrorCode>
SignatureVerifier::verify_package(const std::weak_ptr<core::TaskRunner>& blocking_pool, std::filesystem::path package,
                                  std::string signature_text, std::stop_token stop) const
{
    // The locked pointer keeps the pool alive until the wait below is over.
    const auto pool = blocking_pool.lock();
    if (!pool)
        return failed();
    auto [sender, receiver] = core::oneshot<core::Result<void, UpdateErrorCode>>();
    // A stop request ends the wait, not the task, whose own token is unused. The task may
    // therefore outlive this call, so it owns the verifier, path and text. The shared_ptr lets the
    // closure, whose captures are const, still call send.
    const bool started = pool->spawn(
        "update-verify",
        [verifier = *this, package = std::move(package), signature_text = std::move(signature_text),
         sender = std::make_shared<decltype(sender)>(std::move(sender))](std::stop_token) {
            core::discard(sender->send(verifier.verify_archive(package, signature_text)));  // the waiter may be gone
        });
    if (!started)
        return failed();
    auto outcome = receiver.wait(std::move(stop));
    if (!outcome)
        return failed();
    return std::move(*outcome);
}

std::optional<PackageDirectory> SignatureVerifier::verified_copy(const std::weak_ptr<core::TaskRunner>& blocking_pool,
                                                                 const std::filesystem::path& archive,
                                                                 std::string_view signature_text,
                                                                 std::stop_token stop) const
{
    auto copy = copy_to_temp(archive);
    if (!copy)
        return std::nullopt;
    // The copy is verified, not `archive`, so a later change to `archive` cannot alter the bytes
    // that were checked and are handed back.
    if (!verify_package(blocking_pool, copy->package_path(), std::string(signature_text), std::move(stop)))
        return std::nullopt;
    return std::move(*copy);
}

}  // namespace talvaro::application_update
