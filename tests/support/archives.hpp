#pragma once

// Archives built in memory from a list of entries, links and special files included, so that a
// test can hand an unpacker exactly the entries it means to.

#include <string>
#include <string_view>
#include <vector>

namespace talvaro::test_support {

struct TarEntry {
    enum class Type { File, Directory, Symlink, Hardlink, Fifo, CharacterDevice };
    std::string path;
    Type type = Type::File;
    std::string content;  // a file's bytes
    unsigned mode = 0644;
    std::string link;  // a link's target
};

TarEntry file_entry(std::string path, std::string content, unsigned mode = 0644);
TarEntry directory_entry(std::string path);
TarEntry symlink_entry(std::string path, std::string target);
TarEntry hardlink_entry(std::string path, std::string target);

// A tar archive of the entries, gzip-compressed.
std::string make_tar_gz(const std::vector<TarEntry>& entries);
// A ZIP archive of the entries.
std::string make_zip(const std::vector<TarEntry>& entries);
// The bytes gzip-compressed as one stream (a body sent with Content-Encoding gzip).
std::string make_gzip(std::string_view bytes);

}  // namespace talvaro::test_support
