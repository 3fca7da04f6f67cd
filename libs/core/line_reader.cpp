/*
 * Cuts the bytes of a descriptor into lines held in one growing buffer. next_line_view searches
 * the unread range for a newline and calls fill when there is none; next_line copies its result.
 * When no bytes are ready, fill polls the descriptor together with an eventfd that interrupt
 * writes to. The eventfd is not drained here, so an interruption is permanent.
 */
#include "core/line_reader.hpp"

#include "core/result.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace talvaro::core {

LineReader::LineReader(UniqueFd fd, std::size_t block_size)
    : fd_(std::move(fd)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), block_size_(block_size == 0 ? 1 : block_size)
{
    // Non-blocking reads so that a wait happens only in poll, where interrupt() can end it.
    if (fd_) {
        const int flags = ::fcntl(fd_.get(), F_GETFL);
        if (flags >= 0)
            ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
    }
    buffer_.resize(block_size_);
}

LineReader::~LineReader() = default;

void LineReader::interrupt() noexcept
{
    interrupted_.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    discard(::write(wake_.get(), &one, sizeof one));  // the counter only overflows if nobody ever reads it
}

bool LineReader::interrupted() const noexcept
{
    return interrupted_.load(std::memory_order_acquire);
}

std::optional<std::string> LineReader::next_line()
{
    auto line = next_line_view();
    if (!line)
        return std::nullopt;
    return std::string(*line);
}

std::optional<std::string_view> LineReader::next_line_view()
{
    for (;;) {
        // Checked before the buffer, so lines already read are withheld too after an interruption.
        if (interrupted())
            return std::nullopt;
        const char* start = buffer_.data() + begin_;
        const std::size_t available = end_ - begin_;
        if (const void* newline = std::memchr(start + scanned_, '\n', available - scanned_)) {
            const auto length = static_cast<std::size_t>(static_cast<const char*>(newline) - start);
            begin_ += length + 1;
            scanned_ = 0;
            return std::string_view(start, length);
        }
        // With "abc" pending and "d\n" arriving, the next search starts at offset 3 and finds a
        // line of length 4.
        scanned_ = available;
        if (eof_) {
            if (available == 0)
                return std::nullopt;
            begin_ = end_;
            scanned_ = 0;
            return std::string_view(start, available);
        }
        if (!fill())
            return std::nullopt;
    }
}

bool LineReader::fill()
{
    if (!fd_) {
        eof_ = true;
        return true;
    }
    // Moving the unread bytes to the front overwrites the view handed out last; scanned_ counts
    // from begin_ and stays correct.
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // Some room must remain, since a zero-length read returns 0 and would look like end of input.
    // With a block size of 8, a buffer of 8 and 5 unread bytes, 3 free is below 4 and the buffer
    // grows to 16.
    if (buffer_.size() - end_ < std::max<std::size_t>(1, block_size_ / 2))
        buffer_.resize(std::max(buffer_.size() * 2, end_ + block_size_));
    for (;;) {
        const ssize_t count = ::read(fd_.get(), buffer_.data() + end_, buffer_.size() - end_);
        if (count > 0) {
            end_ += static_cast<std::size_t>(count);
            return true;
        }
        if (count == 0) {
            eof_ = true;
            return true;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            // An error returns true like end of input, so next_line_view still hands out an
            // unfinished last line.
            error_number_ = errno;
            eof_ = true;
            return true;
        }
        pollfd entries[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0 && errno != EINTR) {
            error_number_ = errno;
            eof_ = true;
            return true;
        }
        if (entries[1].revents != 0 || interrupted())
            return false;
    }
}

}  // namespace talvaro::core
