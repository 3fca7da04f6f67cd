/*
 * Recreates the entries of a gzip-compressed tar or a ZIP below a destination folder, with
 * libarchive doing the decoding. Both public functions build a reader, open it on memory or on a
 * file, and hand it to one loop that finishes each entry before asking for the next header. Names
 * are first reduced to plain components; the writers then walk to the parent folder one openat at
 * a time and act on the last name alone. A skipped entry counts as success, while the first
 * failure ends the run and leaves what was already written in place.
 */
#include "core/archive_unpacker.hpp"

#include "core/file.hpp"
#include "core/os_error.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

namespace talvaro::core {
namespace {

using Components = std::vector<std::string>;

// Lets a unique_ptr own the reader: archive_read_free also closes an archive that is still open,
// so early returns need no clean-up.
struct ArchiveDeleter {
    void operator()(archive* reader) const noexcept { archive_read_free(reader); }
};

std::unexpected<UnpackFailure> os_failure(std::string_view what, const std::string& path, int error_number)
{
    return std::unexpected(UnpackFailure{false, std::string(what) + " " + path + ": " + os_error_text(error_number)});
}

std::unexpected<UnpackFailure> archive_failure(archive* reader)
{
    // The text belongs to the reader, which is freed as the callers return, so the failure keeps
    // its own copy. It may be null when no message was set.
    const char* text = archive_error_string(reader);
    return std::unexpected(UnpackFailure{true, text != nullptr ? text : "unreadable archive"});
}

// The entry's components (after the top directory when it is dropped), or nothing when the
// entry must be skipped.
std::optional<Components> entry_components(std::string_view name, TopDirectory top)
{
    if (name.starts_with('/'))
        return std::nullopt;
    Components parts;
    std::size_t start = 0;
    // The bound is inclusive for names ending in a slash: for "a/" the second round starts at 2,
    // the size, gets an empty part and ends the loop.
    while (start <= name.size()) {
        const std::size_t slash = name.find('/', start);
        const std::string_view part = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part == "..")
            return std::nullopt;
        // "./package//a.js" gives package and a.js, so a leading "." is not mistaken for the top
        // directory below.
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    // No result ever holds an empty list; the writers rely on that when they take parts.back() and
    // size() - 1.
    if (top == TopDirectory::Keep)
        return parts.empty() ? std::nullopt : std::optional<Components>(std::move(parts));
    if (parts.size() < 2)
        return std::nullopt;  // the top directory itself, or nothing at all
    // The dropped name is not compared with anything: "x/a.js" and "y/a.js" both become a.js, and
    // the later one replaces the earlier.
    parts.erase(parts.begin());
    return parts;
}

std::string joined(const Components& parts, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
        if (i > 0)
            text += '/';
        text += parts[i];
    }
    return text;
}

// A relative link target judged from the link's folder stays below the destination. Steps up
// may only lead the target: after a step down the target may pass through another link, and
// "x/.." would then climb from wherever that link points, so a chain of links could leave.
bool link_target_stays_inside(const Components& entry, std::string_view target)
{
    if (target.empty() || target.starts_with('/'))
        return false;
    // The number of folders between the destination and the link. For lib/bin/x it is 2, so
    // "../../y" passes and "../../../y" is refused at its third step.
    std::size_t depth = entry.size() - 1;
    bool descended = false;
    std::size_t start = 0;
    while (start <= target.size()) {
        const std::size_t slash = target.find('/', start);
        const std::string_view part = target.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part == "..") {
            // "../lib/a" passes, but "lib/../a" is refused even though its plain reading stays
            // inside.
            if (depth == 0 || descended)
                return false;
            --depth;
        } else if (!part.empty() && part != ".") {
            descended = true;
        }
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return true;
}

// Applies entries one by one in archive order. The order counts: a later entry replaces an earlier
// one of the same name, and a hard link finds its source only if that was written before.
class Unpacker {
public:
    Unpacker(UniqueFd root, TopDirectory top, WriteLimit* write_limit)
        : root_(std::move(root)), top_(top), write_limit_(write_limit)
    {
    }

    // An empty success also stands for a skipped entry. Its unread data needs no draining, since
    // libarchive passes over it when the next header is read.
    Result<void, UnpackFailure> write_entry(archive* reader, archive_entry* entry)
    {
        const char* raw_name = archive_entry_pathname(entry);
        if (raw_name == nullptr)
            return {};
        auto parts = entry_components(raw_name, top_);
        if (!parts)
            return {};
        const std::string path = joined(*parts, parts->size());
        const mode_t mode = archive_entry_perm(entry) & 0777;  // no set-id or sticky bits

        // Asked before the type, because an entry with a hard link target may still call itself a
        // regular file. The target is a name within the archive, so it goes through the same
        // reduction as the entry's own name.
        if (const char* hard_target = archive_entry_hardlink(entry)) {
            auto source = entry_components(hard_target, top_);
            if (!source)
                return {};
            return write_hard_link(*parts, *source, path);
        }
        switch (archive_entry_filetype(entry)) {
        case AE_IFDIR: return write_directory(*parts, path, mode);
        case AE_IFREG: return write_file(reader, entry, *parts, path, mode);
        // The target is stored as it stands, without dropping a component. Its steps are relative
        // to the link's folder, so package/bin/x pointing to "../lib/x.js" still fits once both
        // have lost "package".
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || !link_target_stays_inside(*parts, target))
                return {};
            return write_symlink(*parts, path, target);
        }
        default: return {};  // devices, FIFOs and sockets have no place in a package
        }
    }

private:
    // The folder holding the entry, made where missing, every step opened without following links.
    Result<UniqueFd, UnpackFailure> open_parent(const Components& parts, bool create, const std::string& path)
    {
        // Works on a duplicate, as the walk replaces its descriptor at each step while root_ must
        // stay open for later entries. For a name of one component the duplicate itself is the
        // parent.
        UniqueFd current(::dup(root_.get()));
        if (!current)
            return os_failure("open", path, errno);
        // Stops before the last component: lib/bin/x opens lib, then bin, and returns bin.
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            const char* name = parts[i].c_str();
            int fd = ::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT && create) {
                // EEXIST is accepted because another process may have made the name since the
                // failed open. The second openat then decides whether it is a real directory.
                if (::mkdirat(current.get(), name, 0777) != 0 && errno != EEXIST)
                    return os_failure("create directory", joined(parts, i + 1), errno);
                fd = ::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (fd < 0) {
                // A symbolic link or a plain file in the way shows up as one of these two errors,
                // depending on the platform.
                if (errno == ELOOP || errno == ENOTDIR)
                    return std::unexpected(UnpackFailure{
                        false, "refusing to write " + path + ": " + joined(parts, i + 1) + " is not a directory"});
                return os_failure("open", joined(parts, i + 1), errno);
            }
            current.reset(fd);
        }
        return current;
    }

    // Makes room for a new entry of the final name: anything but a directory there is unlinked.
    static Result<void, UnpackFailure> clear_name(int parent, const std::string& name, const std::string& path)
    {
        struct stat status {};
        // Looks at the name itself, so for a symbolic link the link is removed and its target left
        // alone.
        if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? Result<void, UnpackFailure>{} : os_failure("stat", path, errno);
        // No system call failed here; EISDIR is supplied to explain the refusal, and the directory
        // keeps its contents.
        if (S_ISDIR(status.st_mode))
            return os_failure("replace", path, EISDIR);
        // Unlinking instead of truncating leaves any other hard link to the old file with its
        // contents unchanged.
        if (::unlinkat(parent, name.c_str(), 0) != 0)
            return os_failure("remove", path, errno);
        return {};
    }

    Result<void, UnpackFailure> write_directory(const Components& parts, const std::string& path, mode_t mode)
    {
        const UniqueFd parent = TRY(open_parent(parts, true, path));
        const std::string& name = parts.back();
        struct stat status {};
        // A failed look is not reported here, since the mkdirat below meets the same obstacle and
        // reports it. An existing directory is kept with its contents and only has its permissions
        // set.
        if (::fstatat(parent.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(status.st_mode)) {
            if (::unlinkat(parent.get(), name.c_str(), 0) != 0)
                return os_failure("remove", path, errno);
        }
        // The mode given here is narrowed by the umask, so the wanted one is set separately
        // afterwards. An entry of mode 0555 ends up as 0755.
        if (::mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
            return os_failure("create directory", path, errno);
        // The owner keeps full rights so that the entries below can still be written.
        if (::fchmodat(parent.get(), name.c_str(), mode | 0700, 0) != 0)
            return os_failure("set permissions of", path, errno);
        return {};
    }

    Result<void, UnpackFailure> write_file(archive* reader, archive_entry* entry, const Components& parts,
                                           const std::string& path, mode_t mode)
    {
        const UniqueFd parent = TRY(open_parent(parts, true, path));
        const std::string& name = parts.back();
        TRY(clear_name(parent.get(), name, path));
        const auto declared = static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
        std::uint64_t charged = 0;
        // The declared size is charged before the file is created, so an entry that announces too
        // much is refused before any of its data is read.
        TRY(charge(declared, charged, path));
        // O_EXCL insists on a new file, so nothing that took the name after clear_name is opened.
        // The file stays private to its owner until its contents are complete.
        UniqueFd file(::openat(parent.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file)
            return os_failure("create", path, errno);
        // Points into memory owned by the reader, valid only until the next read, so each block is
        // written out before another is fetched.
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        while (true) {
            const int status = archive_read_data_block(reader, &block, &size, &offset);
            if (status == ARCHIVE_EOF)
                break;
            // A warning still delivers usable data; only ARCHIVE_FAILED and ARCHIVE_FATAL lie
            // below it.
            if (status < ARCHIVE_WARN)
                return archive_failure(reader);
            // A ZIP entry may not say its size, or more data may come than it said.
            TRY(charge(static_cast<std::uint64_t>(std::max<la_int64_t>(0, offset)) + size, charged, path));
            // Blocks carry their own offsets, and a gap between two of them is a hole that reads
            // as zeros.
            if (::lseek(file.get(), offset, SEEK_SET) < 0)
                return os_failure("write", path, errno);
            if (auto written = write_all(file.get(), std::string_view(static_cast<const char*>(block), size), path);
                !written)
                return os_failure("write", path, written.error().error_number);
        }
        // A sparse file's trailing hole.
        if (::ftruncate(file.get(), archive_entry_size(entry)) != 0)
            return os_failure("write", path, errno);
        if (::fchmod(file.get(), mode) != 0)
            return os_failure("set permissions of", path, errno);
        // Set after the last change to the contents, which would otherwise move the modification
        // time to now. UTIME_OMIT leaves the access time alone.
        const timespec times[2] = {{0, UTIME_OMIT}, {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
        if (archive_entry_mtime_is_set(entry) && ::futimens(file.get(), times) != 0)
            return os_failure("set modification time of", path, errno);
        return {};
    }

    Result<void, UnpackFailure> write_symlink(const Components& parts, const std::string& path, const char* target)
    {
        const UniqueFd parent = TRY(open_parent(parts, true, path));
        const std::string& name = parts.back();
        TRY(clear_name(parent.get(), name, path));
        // The target is not looked up, so a link may come before the file it names.
        if (::symlinkat(target, parent.get(), name.c_str()) != 0)
            return os_failure("create link", path, errno);
        return {};
    }

    Result<void, UnpackFailure> write_hard_link(const Components& parts, const Components& source,
                                                const std::string& path)
    {
        const std::string source_path = joined(source, source.size());
        // Looking for the source creates no folders, so a link to a missing file leaves no trace.
        auto source_parent = open_parent(source, false, source_path);
        if (!source_parent)
            return {};  // nothing of ours to link to
        struct stat status {};
        // Only a regular file: a hard link to a symbolic link would read its target from another folder.
        if (::fstatat(source_parent->get(), source.back().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode))
            return {};
        const UniqueFd parent = TRY(open_parent(parts, true, path));
        const std::string& name = parts.back();
        TRY(clear_name(parent.get(), name, path));
        // Adds a second name for data already on disk, so nothing is charged. Flags of 0 keep
        // linkat from following a symbolic link at the source name.
        if (::linkat(source_parent->get(), source.back().c_str(), parent.get(), name.c_str(), 0) != 0)
            return os_failure("create link", path, errno);
        return {};
    }

    // Counts the file at `path` as `size` bytes long, of which `charged` are counted already.
    Result<void, UnpackFailure> charge(std::uint64_t size, std::uint64_t& charged, const std::string& path)
    {
        // Blocks that end within the size already charged cost nothing, so a file is not counted
        // twice.
        if (write_limit_ == nullptr || size <= charged)
            return {};
        // With 100 bytes declared and charged, a block of 50 at offset 80 ends at 130, so 30 more
        // are counted.
        const std::uint64_t more = size - charged;
        // Subtracting avoids the overflow that written + more could cause. It needs written to be
        // at most limit; if the caller starts that way, the additions here keep it so.
        if (more > write_limit_->limit - write_limit_->written)
            return std::unexpected(UnpackFailure{false,
                                                 "refusing to write " + path + ": unpacking would write more than " +
                                                     std::to_string(write_limit_->limit) + " bytes",
                                                 true});
        write_limit_->written += more;
        charged = size;
        return {};
    }

    UniqueFd root_;
    TopDirectory top_;
    // Borrowed from the caller and updated in place, so one count can span several archives; null
    // means no limit.
    WriteLimit* write_limit_;
};

// Reads every entry of an opened reader into `destination`.
Result<void, UnpackFailure> unpack_entries(archive* reader, const std::filesystem::path& destination, TopDirectory top,
                                           WriteLimit* write_limit)
{
    // The destination must already exist. It may itself be a symbolic link, as O_NOFOLLOW applies
    // only to the folders below it.
    UniqueFd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        return os_failure("open", destination.string(), errno);
    Unpacker unpacker(std::move(root), top, write_limit);
    // Owned by the reader and reused for the next header, so nothing may keep it beyond one round.
    archive_entry* entry = nullptr;
    while (true) {
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF)
            return {};
        if (status < ARCHIVE_WARN)
            return archive_failure(reader);
        TRY(unpacker.write_entry(reader, entry));
    }
}

// Enables only the requested format, so data of another kind is refused instead of being detected
// and unpacked.
Result<std::unique_ptr<archive, ArchiveDeleter>, UnpackFailure> new_reader(ArchiveFormat format)
{
    std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
    if (!reader)
        return std::unexpected(UnpackFailure{false, "out of memory"});
    if (format == ArchiveFormat::TarGz) {
        archive_read_support_filter_gzip(reader.get());
        archive_read_support_format_tar(reader.get());
    } else {
        archive_read_support_format_zip(reader.get());
    }
    return reader;
}

}  // namespace

Result<void, UnpackFailure> unpack_archive(std::string_view bytes, const std::filesystem::path& destination,
                                           ArchiveFormat format, TopDirectory top, WriteLimit* write_limit)
{
    auto reader = TRY(new_reader(format));
    // libarchive reads straight from this buffer, so the bytes must stay valid until unpacking
    // ends.
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return archive_failure(reader.get());
    return unpack_entries(reader.get(), destination, top, write_limit);
}

Result<void, UnpackFailure> unpack_archive_file(const std::filesystem::path& archive_path,
                                                const std::filesystem::path& destination, ArchiveFormat format,
                                                TopDirectory top)
{
    auto reader = TRY(new_reader(format));
    // Reads in blocks of 64 KiB, so the compressed file is never held in memory whole.
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK)
        return archive_failure(reader.get());
    return unpack_entries(reader.get(), destination, top, nullptr);
}

}  // namespace talvaro::core
