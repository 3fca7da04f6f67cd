/*
 * Keeps the sealed keys as Base64 text in one JSON file and serves reads and one-entry changes by
 * loading that file whole. A change holds the mutex while it reads the file, checks the provider's
 * entry, edits the map in memory and hands it to write_file, which fills a temporary and renames
 * it over the key file. A read failure other than a missing file ends the change before anything
 * is written, so a corrupt file is left as it is. The mutex belongs to the object, so threads that
 * change one path must share one object.
 */
#include "api_key_storage/detail/atomic_api_key_file.hpp"

#include "api_key_storage/detail/base64.hpp"
#include "core/file.hpp"
#include "core/result.hpp"
#include "core/utf8.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdio>

namespace talvaro::api_key_storage {

namespace {

bool permission_denied(int error_number)
{
    return error_number == EACCES || error_number == EPERM;
}

std::string random_uuid_v4()
{
    uuid_t id;
    uuid_generate_random(id);
    // Room for the 36 characters of a UUID and the terminating zero.
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

// Pairs the errno with the name of the step that failed, which write_file logs; its callers get
// only an error code.
struct OsFailure {
    std::string operation;
    int error_number = 0;
};

// Creates, writes, syncs and closes the temporary file.
core::Result<void, OsFailure> write_temporary_file(const std::filesystem::path& directory,
                                                   const std::filesystem::path& temporary, std::string_view bytes,
                                                   const JsonAtomicApiKeyFile::WriteCalls& calls)
{
    // The directory comes first because O_CREAT makes the file but not its parent.
    if (auto made = core::ensure_directory(directory, 0700); !made)
        return std::unexpected(OsFailure{made.error().operation, made.error().error_number});
    // O_EXCL fails on a name that already exists, so the bytes go only into a file made here,
    // which has its narrow mode from the start.
    auto opened = core::open_no_follow(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!opened)
        return std::unexpected(OsFailure{"open", opened.error().error_number});
    core::UniqueFd fd = std::move(*opened);
    if (int error = calls.write(fd.get(), bytes); error != 0)
        return std::unexpected(OsFailure{"write", error});
    // Must come before the rename in write_file: otherwise a power loss could leave the key file's
    // name on data that never reached the disk.
    if (int error = calls.sync(fd.get()); error != 0)
        return std::unexpected(OsFailure{"fsync", error});
    // Closed by hand because close can report a delayed write error, which a destructor could not
    // return. release() gives up ownership first, so the descriptor is not closed twice; the early
    // returns above leave closing to fd.
    if (::close(fd.release()) != 0)
        return std::unexpected(OsFailure{"close", errno});
    return {};
}

// Syncing the file does not cover the directory entry that names it, so the rename is made durable
// separately.
void sync_directory(const std::filesystem::path& directory)
{
    // Best effort: the rename has already made the new file the key file.
    if (auto fd = core::open_no_follow(directory, O_RDONLY | O_DIRECTORY))
        core::discard(::fsync(fd->get()));
}

}  // namespace

JsonAtomicApiKeyFile::WriteCalls JsonAtomicApiKeyFile::WriteCalls::system(core::WriteCall write)
{
    WriteCalls calls;
    // Captures the write call by value, since the closure outlives this function's parameter.
    calls.write = [write](int fd, std::string_view bytes) {
        // A write that accepts no bytes fails the whole write (EIO), as a full device would.
        auto written = core::write_all(fd, bytes, {}, write);
        return written ? 0 : written.error().error_number;
    };
    calls.sync = [](int fd) { return ::fsync(fd) == 0 ? 0 : errno; };
    calls.rename = [](const std::filesystem::path& from, const std::filesystem::path& to) {
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
    return calls;
}

JsonAtomicApiKeyFile::JsonAtomicApiKeyFile(std::filesystem::path path, std::shared_ptr<logging::MainLog> log,
                                           WriteCalls calls)
    : path_(std::move(path)), log_(std::move(log)), calls_(std::move(calls))
{
}

std::filesystem::path JsonAtomicApiKeyFile::temporary_path(const std::filesystem::path& path)
{
    // Stays in the key file's directory because rename cannot move a file across file systems.
    return std::filesystem::path(path.string() + "." + random_uuid_v4() + ".tmp");
}

core::Result<ApiKeyFileShape, ApiKeyStorageError> JsonAtomicApiKeyFile::read_file(ProviderId provider)
{
    // Only a regular file of bounded size is read: a link, a FIFO or a device in the key file's
    // place is a file that cannot be read.
    auto content = core::read_file(path_, kApiKeyFileReadLimit);
    if (!content) {
        const int error_number = content.error().error_number;
        // A missing file counts as an empty store: a first create can go ahead, a replace answers
        // NotStored and a read finds no entry.
        if (error_number == ENOENT)
            return ApiKeyFileShape{};
        if (log_)
            log_->warn("api-key-storage:file:read-failed",
                       {{"subsystem", "api-key-storage"}, {"reason", content.error().display()}});
        return std::unexpected(ApiKeyStorageError{provider,
                                                  permission_denied(error_number)
                                                      ? ApiKeyStorageErrorCode::FileAccessDenied
                                                      : ApiKeyStorageErrorCode::FileReadFailed});
    }
    // Text that is not UTF-8 is reported as a failed read, before the parser could call it
    // corrupt.
    if (!core::is_valid_utf8(*content))
        return std::unexpected(ApiKeyStorageError{provider, ApiKeyStorageErrorCode::FileReadFailed});
    return parse_api_key_file(*content, provider);
}

core::Result<void, ApiKeyStorageError> JsonAtomicApiKeyFile::write_file(const ApiKeyFileShape& shape,
                                                                        ProviderId provider)
{
    const auto temporary = temporary_path(path_);
    auto directory = path_.parent_path();
    // A bare file name has an empty parent path, which cannot be opened; "." names the same
    // directory.
    if (directory.empty())
        directory = ".";

    // Each failed step up to the rename ends here, with the key file still holding its old
    // content. The errno travels inside the OsFailure, so the unlink cannot change it before it is
    // logged and mapped.
    auto failure = [&](const OsFailure& os) {
        core::discard(::unlink(temporary.c_str()));  // a leftover temporary is overwritten by the next write
        if (log_)
            log_->warn("api-key-storage:file:update-failed",
                       {{"subsystem", "api-key-storage"},
                        {"reason", core::FileError{os.operation, temporary, os.error_number}.display()}});
        return std::unexpected(ApiKeyStorageError{provider,
                                                  permission_denied(os.error_number)
                                                      ? ApiKeyStorageErrorCode::FileAccessDenied
                                                      : ApiKeyStorageErrorCode::FileUpdateFailed});
    };

    if (auto written = write_temporary_file(directory, temporary, serialize_api_key_file(shape), calls_); !written)
        return failure(written.error());
    // This is the moment the change takes effect; a failure to sync the directory afterwards is
    // not reported.
    if (int error = calls_.rename(temporary, path_); error != 0)
        return failure(OsFailure{"rename", error});
    sync_directory(directory);
    return {};
}

// An error means the file could not be used, an empty optional that the provider has no entry.
core::Result<std::optional<std::string>, ApiKeyStorageError>
JsonAtomicApiKeyFile::read_api_key_ciphertext(ProviderId provider)
{
    std::lock_guard lock(mutex_);
    auto shape = TRY(read_file(provider));
    auto entry = shape.api_key_ciphertext_by_provider.find(provider);
    if (entry == shape.api_key_ciphertext_by_provider.end())
        return std::optional<std::string>{};
    auto sealed = decode_base64(entry->second);
    // parse_api_key_file has already refused entries that do not decode; the check keeps an empty
    // optional from being dereferenced.
    if (!sealed)
        return std::unexpected(ApiKeyStorageError{provider, ApiKeyStorageErrorCode::FileCorrupt});
    return std::optional<std::string>(sealed->view());
}

core::Result<void, ApiKeyStorageError> JsonAtomicApiKeyFile::create_api_key_ciphertext(ProviderId provider,
                                                                                       std::string_view sealed)
{
    // Spans both the read and the write. With a gap between them, two threads adding different
    // providers could start from the same shape, and the later rename would drop the key the
    // earlier one added.
    std::lock_guard lock(mutex_);
    auto shape = TRY(read_file(provider));
    if (shape.api_key_ciphertext_by_provider.contains(provider))
        return std::unexpected(ApiKeyStorageError{provider, ApiKeyStorageErrorCode::AlreadyStored});
    shape.api_key_ciphertext_by_provider.emplace(provider, std::string(encode_base64(sealed).view()));
    return write_file(shape, provider);
}

core::Result<void, ApiKeyStorageError> JsonAtomicApiKeyFile::replace_api_key_ciphertext(ProviderId provider,
                                                                                        std::string_view sealed)
{
    std::lock_guard lock(mutex_);
    auto shape = TRY(read_file(provider));
    auto entry = shape.api_key_ciphertext_by_provider.find(provider);
    if (entry == shape.api_key_ciphertext_by_provider.end())
        return std::unexpected(ApiKeyStorageError{provider, ApiKeyStorageErrorCode::NotStored});
    // Changes only the copy in memory; the old sealed key stays on disk until the rename succeeds.
    entry->second = std::string(encode_base64(sealed).view());
    return write_file(shape, provider);
}

}  // namespace talvaro::api_key_storage
