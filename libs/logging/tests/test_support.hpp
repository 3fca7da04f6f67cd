/*
 * Brings the shared toolkit's helpers into the logging tests' namespace and adds a line splitter
 * for log contents.
 */
#pragma once

// Helpers shared by the logging tests: the shared toolkit's files, directories and child processes.

#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvaro::logging::test {

using test_support::ChildResult;
using test_support::file_mode;
using test_support::read_file;
using test_support::run_in_child;
using test_support::TempDir;
using test_support::write_file;

// Keeps the line breaks, so the pieces joined together give back the text exactly. For example,
// "a\nb" gives "a\n" and "b", so a last piece without a break shows an unfinished line. An empty
// text gives no lines.
inline std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start + 1));
        start = end + 1;
    }
    return lines;
}

}  // namespace talvaro::logging::test
