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

}  // namespace

ChildStreamsEnd read_child_streams(ChildProcess& child, std::vector<ChildStream> streams, std::stop_token stop,
                                   std::chrono::milliseconds grace)
{
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // A closed descriptor does not wake a blocked poll: the stop writes to the wake-up instead.
    std::stop_callback on_stop(stop, [&wake] {
        const std::uint64_t one = 1;
        discard(::write(wake.get(), &one, sizeof one));  // a full counter wakes the poll all the same
    });
    for (auto& stream : streams)
        if (stream.fd)
            set_nonblocking(stream.fd.get());

    std::vector<char> block(kReadBlock);
    std::optional<ExitStatus> status;
    std::chrono::steady_clock::time_point exited_at;
    std::vector<pollfd> entries;
    std::vector<std::size_t> which;
    for (;;) {
        entries.clear();
        which.clear();
        entries.push_back({wake.get(), POLLIN, 0});
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (streams[i].fd) {
                entries.push_back({streams[i].fd.get(), POLLIN, 0});
                which.push_back(i);
            }
        }
        const bool watch_exit = !status && child.exit_fd() >= 0;
        if (watch_exit)
            entries.push_back({child.exit_fd(), POLLIN, 0});

        int timeout = -1;
        if (status) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(exited_at + grace - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<long long>(left.count(), 0));
        } else if (!watch_exit) {
            timeout = kExitPollMillis;
        }
        if (::poll(entries.data(), static_cast<nfds_t>(entries.size()), timeout) < 0 && errno != EINTR) {
            // Out of memory for the poll: the streams are given up, the child's end still decides.
            for (auto& stream : streams)
                stream.fd.reset();
            entries.assign(entries.size(), pollfd{});
            continue;
        }

        for (std::size_t k = 0; k < which.size(); ++k) {
            auto& stream = streams[which[k]];
            if (entries[k + 1].revents != 0 && !read_block(stream, block.data()))
                stream.fd.reset();
        }
        if (!status) {
            status = child.try_wait();
            if (status)
                exited_at = std::chrono::steady_clock::now();
        }
        const bool woken = entries[0].revents != 0 || stop.stop_requested();
        if (!status && woken) {
            child.kill_group(SIGKILL);
            return ChildStreamsEnd{child.wait(), true};
        }
        if (!status)
            continue;
        const bool all_ended = std::ranges::none_of(streams, [](const ChildStream& s) { return bool(s.fd); });
        if (woken || all_ended || std::chrono::steady_clock::now() >= exited_at + grace)
            return ChildStreamsEnd{*status, false};
    }
}

}  // namespace talvaro::core
