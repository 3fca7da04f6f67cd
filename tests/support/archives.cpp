/*
 * Builds archives in memory with libarchive. The entry helpers fill in TarEntry values,
 * make_archive writes a list of them as a gzip-compressed tar or a ZIP, and make_gzip compresses
 * bare bytes. Both writers send their output through append_output to a local string, which is
 * returned once the writer is closed.
 */
#include "support/archives.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace talvaro::test_support {
namespace {

// The target is the string passed to archive_write_open; returning the full size reports the whole
// block as taken.
la_ssize_t append_output(archive*, void* target, const void* bytes, std::size_t size)
{
    static_cast<std::string*>(target)->append(static_cast<const char*>(bytes), size);
    return static_cast<la_ssize_t>(size);
}

}  // namespace

TarEntry file_entry(std::string path, std::string content, unsigned mode)
{
    return {std::move(path), TarEntry::Type::File, std::move(content), mode, {}};
}
TarEntry directory_entry(std::string path)
{
    return {std::move(path), TarEntry::Type::Directory, {}, 0755, {}};
}
TarEntry symlink_entry(std::string path, std::string target)
{
    return {std::move(path), TarEntry::Type::Symlink, {}, 0777, std::move(target)};
}
// The target is the path of another entry, stored as given, so a test can name one that is absent.
TarEntry hardlink_entry(std::string path, std::string target)
{
    return {std::move(path), TarEntry::Type::Hardlink, {}, 0644, std::move(target)};
}

namespace {

// Writes the entries in list order and checks neither paths, duplicates nor link targets here.
std::string make_archive(const std::vector<TarEntry>& entries, bool zip)
{
    std::string out;
    archive* writer = archive_write_new();
    if (zip) {
        archive_write_set_format_zip(writer);
    } else {
        archive_write_add_filter_gzip(writer);
        // Restricted pax adds extended headers just where the plain tar header cannot hold an
        // entry's values.
        archive_write_set_format_pax_restricted(writer);
    }
    if (archive_write_open(writer, &out, nullptr, append_output, nullptr) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(writer));
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, e.mode);
        // A fixed time keeps the entries' timestamps the same from run to run.
        archive_entry_set_mtime(entry, 1'700'000'000, 0);
        switch (e.type) {
        case TarEntry::Type::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The header is written before the data, so the size must already be known and equal
            // the bytes that follow.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            break;
        case TarEntry::Type::Directory: archive_entry_set_filetype(entry, AE_IFDIR); break;
        case TarEntry::Type::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.link.c_str());
            break;
        case TarEntry::Type::Hardlink:
            // A hard link is a regular file entry with a link name; it carries no bytes of its
            // own.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.link.c_str());
            break;
        case TarEntry::Type::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
        case TarEntry::Type::CharacterDevice:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdev(entry, 0x0103);
            break;
        }
        archive_write_header(writer, entry);
        if (e.type == TarEntry::Type::File && !e.content.empty())
            archive_write_data(writer, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the archive's end and flushes buffered output into out, so it must come
    // before the return.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

}  // namespace

std::string make_tar_gz(const std::vector<TarEntry>& entries)
{
    return make_archive(entries, false);
}
std::string make_zip(const std::vector<TarEntry>& entries)
{
    return make_archive(entries, true);
}

std::string make_gzip(std::string_view bytes)
{
    std::string out;
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    // The raw format stores one entry's bytes without any header, so decompressing gives back
    // exactly the input.
    archive_write_set_format_raw(writer);
    archive_write_set_bytes_in_last_block(writer, 1);  // no padding after the gzip stream
    if (archive_write_open(writer, &out, nullptr, append_output, nullptr) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(writer));
    archive_entry* entry = archive_entry_new();
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_write_header(writer, entry);
    archive_write_data(writer, bytes.data(), bytes.size());
    archive_entry_free(entry);
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

}  // namespace talvaro::test_support
