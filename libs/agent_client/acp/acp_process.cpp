#include "agent_client/acp/acp_process.hpp"

#include "core/thread_name.hpp"
#include "core/utf8.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace talvaro::agent_client {

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

// Reads whatever is there, waiting until data, end of stream, or the wake descriptor fires.
// Returns the number of bytes appended to `buffer`; 0 at end of stream, error, or wake.
std::size_t read_some(int fd, int wake, std::string& buffer)
{
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        if (fds[1].revents != 0)
            return 0;
        const std::size_t old = buffer.size();
        ssize_t n = 0;
        buffer.resize_and_overwrite(old + kReadBlock, [&](char* data, std::size_t) {
            n = ::read(fd, data + old, kReadBlock);
            return old + static_cast<std::size_t>(n > 0 ? n : 0);
        });
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

std::string valid_utf8(std::string text)
{
    if (core::is_valid_utf8(text))
        return text;
    return core::decode_lossy(text);
}

void deliver_stdout(std::string lines, core::Sender<AcpProcessEvent>& events)
{
    lines = valid_utf8(std::move(lines));
    // A closed receiver drops the lines; reading goes on so the child never blocks on us.
    core::discard(events.send(AcpProcessEvent{AcpProcessEvent::Kind::StdoutLines, std::move(lines)}));
}

void read_stdout(core::UniqueFd fd, std::shared_ptr<core::UniqueFd> wake_fd, core::Sender<AcpProcessEvent> events,
                 std::shared_ptr<StdoutSink> sink)
{
    const int wake = wake_fd->get();
    std::string buffer;
    for (;;) {
        const std::size_t scanned = buffer.size();
        const std::size_t added = read_some(fd.get(), wake, buffer);
        if (added == 0)
            break;
        // Only the new bytes can hold a line end: a long line is not searched again and again.
        const void* found = ::memrchr(buffer.data() + scanned, '\n', added);
        if (!found)
            continue;
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - buffer.data()) + 1;
        int waiting = 0;
        const bool behind = ::ioctl(fd.get(), FIONREAD, &waiting) == 0 && waiting > 0;
        if (sink && !behind && sink->ready()) {
            // The sink reads the lines in place; the buffer keeps its capacity for the next read.
            const std::string_view lines(buffer.data(), end);
            if (core::is_valid_utf8(lines))
                sink->receive_lines(lines);
            else
                sink->receive_lines(core::decode_lossy(lines));
            buffer.erase(0, end);
            continue;
        }
        if (sink)
            sink->handed_over();
        std::string rest = buffer.substr(end);
        buffer.resize(end);
        deliver_stdout(std::move(buffer), events);
        buffer = std::move(rest);
    }
    if (!buffer.empty()) {
        buffer.push_back('\n');
        if (sink)
            sink->handed_over();
        deliver_stdout(std::move(buffer), events);
    }
}

void keep_stderr_line(std::string& kept, std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // The test comes before appending, so the last kept line may pass the limit.
    if (kept.size() < kStderrKeepBytes)
        kept += core::decode_lossy(line);
}

void read_stderr(core::UniqueFd fd, std::shared_ptr<core::UniqueFd> wake_fd, std::string label,
                 core::Sender<AcpProcessEvent> events)
{
    const int wake = wake_fd->get();
    std::string buffer;
    std::string kept;
    for (;;) {
        if (read_some(fd.get(), wake, buffer) == 0)
            break;
        std::size_t start = 0;
        for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n', start)) {
            keep_stderr_line(kept, std::string_view(buffer).substr(start, nl - start));
            start = nl + 1;
        }
        buffer.erase(0, start);
    }
    if (!buffer.empty())
        keep_stderr_line(kept, buffer);
    std::string report = kept.empty() ? label + " exited" : label + " exited: " + kept;
    core::discard(events.send(AcpProcessEvent{AcpProcessEvent::Kind::Exit, std::move(report)}));
}

}  // namespace

AcpProcess::AcpProcess(AcpProcessOptions options)
    : label_(options.label), options_(std::move(options)),
      wake_(std::make_shared<core::UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)))
{
}

AcpProcess::~AcpProcess()
{
    {
        std::lock_guard lock(mutex_);
        live_group_.store(0);
        child_.reset();  // kills the group and reaps the child
    }
    stop_readers();
}

void AcpProcess::stop_readers() noexcept
{
    if (*wake_) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(wake_->get(), &one, sizeof one);
    }
    for (auto* reader : {&stdout_reader_, &stderr_reader_}) {
        if (!reader->joinable())
            continue;
        // The output reader owns, through its sink, the connection's router, whose transport owns
        // this process (reader -> RoutingSink -> AcpMessageRouter -> AcpTransport -> AcpProcess).
        // When the reader lets go of the last of them, this runs on the reader's own thread, which
        // cannot join itself: it detaches, at its end, holding only its descriptors and the wake.
        if (reader->get_id() == std::this_thread::get_id())
            reader->detach();
        else
            reader->join();
    }
}

core::Result<core::Receiver<AcpProcessEvent>, core::ProcessError> AcpProcess::start(std::shared_ptr<StdoutSink> sink)
{
    std::lock_guard lock(mutex_);
    core::SpawnOptions spawn;
    spawn.program = options_.command.program;
    spawn.args = options_.command.arguments;
    spawn.environment = std::move(options_.environment);
    options_.environment.clear();
    spawn.working_directory = options_.working_directory;
    auto child = core::ChildProcess::spawn(spawn);
    if (!child)
        return std::unexpected(child.error());

    auto out = child->take_stdout();
    auto err = child->take_stderr();
    child_.reset();  // an earlier child (never the case for one connection) is killed
    child_.emplace(std::move(*child));
    pid_.store(static_cast<std::uint32_t>(child_->pid()), std::memory_order_release);
    live_group_.store(child_->pid());

    auto [sender, receiver] = core::unbounded_channel<AcpProcessEvent>();
    stdout_reader_ =
        std::jthread([fd = std::move(out), wake = wake_, events = sender, sink = std::move(sink)]() mutable {
            core::set_current_thread_name("acp-stdout");
            read_stdout(std::move(fd), std::move(wake), std::move(events), std::move(sink));
        });
    stderr_reader_ =
        std::jthread([fd = std::move(err), wake = wake_, label = label_, events = std::move(sender)]() mutable {
            core::set_current_thread_name("acp-stderr");
            read_stderr(std::move(fd), std::move(wake), std::move(label), std::move(events));
        });
    return std::move(receiver);
}

core::Result<void, AcpProcessError> AcpProcess::write_frame(std::string_view bytes)
{
    std::lock_guard lock(mutex_);
    if (!child_)
        return std::unexpected(AcpProcessError::not_running());
    auto written = child_->write_stdin(bytes);
    if (!written)
        return std::unexpected(AcpProcessError::from(std::move(written.error())));
    return {};
}

core::Result<void, AcpProcessError> AcpProcess::stop()
{
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock) {
        // A writer holds the lock, blocked on a child that does not read; ending the group
        // frees it with a broken pipe.
        if (pid_t group = live_group_.load(); group > 0)
            ::killpg(group, SIGKILL);
        lock.lock();
    }
    if (!child_)
        return {};
    child_->close_stdin();
    live_group_.store(0);
    // Whatever fails below, the handle is gone; its end reaps the child.
    core::ChildProcess child = std::move(*child_);
    child_.reset();
    const pid_t pid = child.pid();
    const auto& program = options_.command.program;
    auto failure = [&](std::string_view what) {
        const int error_number = errno;
        return std::unexpected(AcpProcessError::from(core::ProcessError::from_errno(
            core::ProcessError::Kind::Io, error_number, std::string(what) + " \"" + program + "\"")));
    };
    // The exit is only looked at here (WNOWAIT): reaping stays with the handle, so the group id
    // cannot be reused while it is signalled.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        if (errno != EINTR)
            return failure("query the exit of");
    const bool exited = info.si_pid == pid;
    // The whole group goes, also when the child itself has already exited: a tool command it
    // started must not outlive the connection.
    if (::killpg(pid, SIGKILL) != 0 && !exited)
        return failure("kill");
    if (exited)
        return {};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0)
        if (errno != EINTR)
            return failure("wait for");
    return {};
}

}  // namespace talvaro::agent_client
