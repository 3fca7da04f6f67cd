/*
 * Sends frames to a child's standard input through one queue guarded by mutex_. A caller that
 * finds the queue empty writes on its own thread; whatever the pipe does not take is left to
 * run(), which sleeps in poll until there is room or the eventfd wakes it. Callers wait on done_
 * for their own frame, and close() fails what is queued and ends the thread.
 */
#include "agent_client/acp/detail/stdin_writer.hpp"

#include "core/thread_start.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace talvaro::agent_client {

namespace {

std::string in_quotes(const std::string& text)
{
    return "\"" + text + "\"";
}

}  // namespace

StdinWriter::StdinWriter(core::UniqueFd input, std::string program)
    : program_(std::move(program)), input_(std::move(input)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // write_front_locked writes while holding mutex_, so a blocking descriptor would let a full
    // pipe stall every other caller and close().
    if (input_) {
        const int flags = ::fcntl(input_.get(), F_GETFL);
        if (flags >= 0)
            ::fcntl(input_.get(), F_SETFL, flags | O_NONBLOCK);
    }
}

StdinWriter::~StdinWriter()
{
    // Must precede the join: run() ignores its stop token and leaves its poll only when woken.
    close();
    if (thread_.joinable())
        thread_.join();
}

core::Result<void, StdinWriter::WriteError> StdinWriter::write(std::string_view bytes, Deadline deadline)
{
    std::unique_lock lock(mutex_);
    if (closed_ || !input_)
        return std::unexpected(WriteError{Failure::Closed, std::nullopt});
    if (broken_)
        return std::unexpected(WriteError{Failure::Broken, broken_});
    auto frame = std::make_shared<Frame>();
    frame->bytes.assign(bytes);
    const bool first = queue_.empty();
    // The queue and the caller share the frame, so the caller can read its result after it is
    // popped, and the thread can finish it after the caller gave up.
    queue_.push_back(frame);
    // Nothing ahead of it: try at once, on the caller's thread, which is all a reading agent needs.
    if (first) {
        // A partial write also returns true, so with 4096 bytes free a 10000-byte frame may send
        // 4096, then meet EAGAIN and go to the thread.
        while (!frame->done && write_front_locked()) {}
        if (frame->done) {
            if (frame->error)
                return std::unexpected(*frame->error);
            return {};
        }
    }
    if (!thread_.joinable())
        thread_ = core::start_thread_or_panic("acp-stdin", [this](std::stop_token) { run(); });
    wake_writer();
    if (deadline == kNoWait)
        return {};
    const auto finished = [&] { return frame->done; };
    if (deadline == Deadline::max())
        done_.wait(lock, finished);
    else
        done_.wait_until(lock, deadline, finished);
    // Done does not mean written: a broken pipe or close() also sets it, with an error.
    if (frame->done) {
        if (frame->error)
            return std::unexpected(*frame->error);
        return {};
    }
    // Out of time. A frame not begun is withdrawn; one begun is finished, or the agent would read
    // the start of one frame run into the next.
    if (frame->written == 0) {
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (*it == frame) {
                queue_.erase(it);
                break;
            }
        }
    }
    return std::unexpected(WriteError{Failure::TimedOut, std::nullopt});
}

// The queue must not be empty. True means progress or a broken pipe that emptied the queue, so
// callers check the frame or the queue again.
bool StdinWriter::write_front_locked()
{
    auto& frame = *queue_.front();
    for (;;) {
        const ssize_t n = ::write(input_.get(), frame.bytes.data() + frame.written, frame.bytes.size() - frame.written);
        if (n >= 0) {
            frame.written += static_cast<std::size_t>(n);
            if (frame.written == frame.bytes.size()) {
                frame.done = true;
                queue_.pop_front();
                done_.notify_all();
            }
            return true;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return false;
        // Saved before the error text is built, since those calls may change errno.
        const int error_number = errno;
        broken_ = error_number == EPIPE
            ? core::ProcessError::from_errno(core::ProcessError::Kind::BrokenPipe, EPIPE,
                                             in_quotes(program_) + " no longer reads its standard input")
            : core::ProcessError::from_errno(core::ProcessError::Kind::Io, error_number,
                                             "write to " + in_quotes(program_));
        fail_queued_locked(WriteError{Failure::Broken, broken_});
        return true;
    }
}

void StdinWriter::fail_queued_locked(const WriteError& error)
{
    for (auto& frame : queue_) {
        frame->done = true;
        frame->error = error;
    }
    queue_.clear();
    done_.notify_all();
}

void StdinWriter::run()
{
    for (;;) {
        bool wait_for_room = false;
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return;
            if (!queue_.empty())
                wait_for_room = !write_front_locked();
            if (!queue_.empty() && !wait_for_room)
                continue;
        }
        // poll ignores a descriptor of -1. The pipe is watched only after it was full; otherwise
        // its being writable would end each poll at once and spin the loop.
        pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {-1, POLLOUT, 0}};
        {
            // close() may have reset input_ since the lock was released, so closed_ is checked
            // again before the descriptor is read.
            std::lock_guard lock(mutex_);
            if (closed_)
                return;
            if (wait_for_room)
                fds[1].fd = input_.get();
        }
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // One read sets the counter back to zero, so three wakes cost one pass; left unread, it
        // would make every later poll return immediately.
        if (fds[0].revents != 0) {
            std::uint64_t count = 0;
            core::discard(::read(wake_.get(), &count, sizeof count));
        }
    }
}

void StdinWriter::close() noexcept
{
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        closed_ = true;
        fail_queued_locked(WriteError{Failure::Closed, std::nullopt});
        // Reset under the lock, so no write can be using the descriptor as it closes.
        input_.reset();
    }
    wake_writer();
}

// The eventfd keeps its count, so a wake sent just before run() reaches poll is not lost.
void StdinWriter::wake_writer() noexcept
{
    const std::uint64_t one = 1;
    core::discard(::write(wake_.get(), &one, sizeof one));
}

}  // namespace talvaro::agent_client
