#pragma once

// Line-by-line reading of a descriptor, typically a child's standard output, that another thread
// can interrupt.

#include "core/file.hpp"

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::core {

// Reads lines from a descriptor (typically a child's stdout), in large blocks. Lines are split at
// "\n", which is not part of the line ("\r" is kept). A final line without "\n" is returned too.
//
// next_line/next_line_view from one thread; interrupt() from any thread makes a blocked or later
// read return nullopt.
class LineReader {
public:
    explicit LineReader(UniqueFd fd, std::size_t block_size = 64 * 1024);
    LineReader(LineReader&&) = delete;
    LineReader& operator=(LineReader&&) = delete;
    ~LineReader();

    // The next line, or nullopt at end of input, after a read error, or once interrupted.
    std::optional<std::string> next_line();
    // As next_line, without a copy; the view stays valid until the next call.
    std::optional<std::string_view> next_line_view();

    void interrupt() noexcept;
    bool interrupted() const noexcept;
    // errno of the read failure that ended the input, 0 if it ended normally.
    int error_number() const noexcept { return error_number_; }

private:
    bool fill();

    UniqueFd fd_;
    UniqueFd wake_;  // eventfd
    std::atomic<bool> interrupted_{false};
    std::string buffer_;
    std::size_t begin_ = 0;  // first unread byte
    std::size_t end_ = 0;  // one past the last byte read
    std::size_t scanned_ = 0;  // bytes from begin_ already known to hold no "\n"
    std::size_t block_size_;
    bool eof_ = false;
    int error_number_ = 0;
};

}  // namespace talvaro::core
