#include "core/child_streams.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

namespace talvaro::core {

namespace {

// Without a descriptor for the child's end, its end is looked at this often.
constexpr int kExitPollMillis = 20;
// At most this much is read from one stream per turn, so that a writer that never stops cannot
// hold the loop past its deadline.
constexpr std::size_t kReadBlock = 64 * 1024;

void set_nonblocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads one block; false once the stream has ended or failed.
bool read_block(ChildStream& stream, char* block)
{
    for (;;) {
        const ssize_t count = ::read(stream.fd.get(), block, kReadBlock);
        if (count > 0) {
            if (stream.received)
                stream.received(std::string_view(block, static_cast<std::size_t>(count)));
            return true;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;
    }
}

// A closed descriptor does not wake a blocked poll: a stop writes to the wake-up instead.
struct WakeOnStop {
    int fd;
    void operator()() const noexcept
    {
        const std::uint64_t one = 1;
        discard(::write(fd, &one, sizeof one));  // a full counter wakes the poll all the same
    }
};

// One reading of a child's pipes, as read_child_streams tells.
class ChildStreamsReader {
public:
    ChildStreamsReader(ChildProcess& child, std::vector<ChildStream> streams, std::stop_token stop,
                       std::chrono::milliseconds grace)
        : child_(child), streams_(std::move(streams)), stop_(std::move(stop)), grace_(grace),
          wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), on_stop_(stop_, WakeOnStop{wake_.get()})
    {
        for (auto& stream : streams_)
            if (stream.fd)
                set_nonblocking(stream.fd.get());
    }
    ChildStreamsReader(const ChildStreamsReader&) = delete;
    ChildStreamsReader& operator=(const ChildStreamsReader&) = delete;

    ChildStreamsEnd run()
    {
        for (;;) {
            watch();
            if (!wait())
                continue;
            read_ready();
            look_for_exit();
            const bool woken = entries_[0].revents != 0 || stop_.stop_requested();
            if (!status_ && woken) {
                child_.kill_group(SIGKILL);
                return ChildStreamsEnd{child_.wait(), true};
            }
            if (status_ && (woken || all_ended() || std::chrono::steady_clock::now() >= exited_at_ + grace_))
                return ChildStreamsEnd{*status_, false};
        }
    }

private:
    // The wake-up first, then every open stream, then the child's end while it is still to come.
    void watch()
    {
        entries_.clear();
        which_.clear();
        entries_.push_back({wake_.get(), POLLIN, 0});
        for (std::size_t i = 0; i < streams_.size(); ++i) {
            if (streams_[i].fd) {
                entries_.push_back({streams_[i].fd.get(), POLLIN, 0});
                which_.push_back(i);
            }
        }
        watch_exit_ = !status_ && child_.exit_fd() >= 0;
        if (watch_exit_)
            entries_.push_back({child_.exit_fd(), POLLIN, 0});
    }

    // After the exit, until the grace is over; before it, without a descriptor for the child's
    // end, until the next look at it.
    int wait_timeout() const
    {
        if (status_) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(exited_at_ + grace_ - std::chrono::steady_clock::now());
            return static_cast<int>(std::max<long long>(left.count(), 0));
        }
        return watch_exit_ ? -1 : kExitPollMillis;
    }

    // False when the poll failed (out of memory for it): the streams are given up, the child's
    // end still decides.
    bool wait()
    {
        if (::poll(entries_.data(), static_cast<nfds_t>(entries_.size()), wait_timeout()) >= 0 || errno == EINTR)
            return true;
        for (auto& stream : streams_)
            stream.fd.reset();
        return false;
    }

    void read_ready()
    {
        for (std::size_t k = 0; k < which_.size(); ++k) {
            auto& stream = streams_[which_[k]];
            if (entries_[k + 1].revents != 0 && !read_block(stream, block_.data()))
                stream.fd.reset();
        }
    }

    void look_for_exit()
    {
        if (status_)
            return;
        status_ = child_.try_wait();
        if (status_)
            exited_at_ = std::chrono::steady_clock::now();
    }

    bool all_ended() const
    {
        return std::ranges::none_of(streams_, [](const ChildStream& s) { return bool(s.fd); });
    }

    ChildProcess& child_;
    std::vector<ChildStream> streams_;
    std::stop_token stop_;
    const std::chrono::milliseconds grace_;
    UniqueFd wake_;
    std::stop_callback<WakeOnStop> on_stop_;
    std::vector<char> block_ = std::vector<char>(kReadBlock);
    std::optional<ExitStatus> status_;
    std::chrono::steady_clock::time_point exited_at_;
    std::vector<pollfd> entries_;
    std::vector<std::size_t> which_;
    bool watch_exit_ = false;
};

}  // namespace

ChildStreamsEnd read_child_streams(ChildProcess& child, std::vector<ChildStream> streams, std::stop_token stop,
                                   std::chrono::milliseconds grace)
{
    return ChildStreamsReader(child, std::move(streams), std::move(stop), grace).run();
}

}  // namespace talvaro::core
