/*
 * Reads and writes whole files in binary mode, so bytes pass unchanged, and inspects permission
 * bits for tests.
 */
#include "support/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace talvaro::test_support {

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void write_executable(const std::filesystem::path& path, std::string_view script)
{
    std::filesystem::create_directories(path.parent_path());
    write_file(path, script);
    // Set after writing, and replaces the existing bits, so the result is 0700 whatever the umask.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

mode_t file_mode(const std::filesystem::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Drops the file type bits: 0100644 becomes 0644.
    return info.st_mode & 07777;
}

}  // namespace talvaro::test_support
