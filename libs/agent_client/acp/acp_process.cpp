#include "agent_client/acp/acp_process.hpp"

#include "agent_client/acp/detail/stdin_writer.hpp"
#include "core/thread_reaper.hpp"
#include "core/thread_start.hpp"
#include "core/utf8.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace talvaro::agent_client {

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;
// The room the standard-output buffer keeps between reads: a read block and a line in progress.
constexpr std::size_t kKeptReadRoom = 4 * kReadBlock;
// Without a pidfd the child's end is looked for this often.
constexpr int kExitPollMillis = 50;

core::UniqueFd open_pidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0)
        return core::UniqueFd(static_cast<int>(fd));
#endif
    return core::UniqueFd();
}

void set_nonblocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The reader's own descriptor of the sink's backlog wake-up: invalid without a sink, or when none
// can be had (the reader then never holds back).
core::UniqueFd own_backlog_wake(const std::weak_ptr<StdoutSink>& sink)
{
    const auto locked = sink.lock();
    if (!locked || locked->backlog_wake() < 0)
        return core::UniqueFd();
    return core::UniqueFd(::fcntl(locked->backlog_wake(), F_DUPFD_CLOEXEC, 0));
}

enum class ReadResult { Data, Empty, End };

// One read of at most `limit` bytes appended to `buffer`. Empty: nothing there right now.
ReadResult read_into(int fd, std::string& buffer, std::size_t limit = kReadBlock)
{
    for (;;) {
        const std::size_t old = buffer.size();
        ssize_t n = 0;
        buffer.resize_and_overwrite(old + limit, [&](char* data, std::size_t) {
            n = ::read(fd, data + old, limit);
            return old + static_cast<std::size_t>(n > 0 ? n : 0);
        });
        if (n > 0)
            return ReadResult::Data;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return ReadResult::Empty;
        return ReadResult::End;
    }
}

std::size_t bytes_waiting(int fd)
{
    int waiting = 0;
    return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0 ? static_cast<std::size_t>(waiting) : 0;
}

std::string valid_utf8(std::string text)
{
    if (core::is_valid_utf8(text))
        return text;
    return core::decode_lossy(text);
}

// Standard output, cut into batches of whole lines for the sink or the event channel. No line
// is held past the bound: a longer one is replaced by an empty line, which is no JSON and so
// counts as one invalid line, as soon as it passes the bound; the rest of it is dropped as it
// streams in.
class StdoutLines {
public:
    // `backlog_wake`: the reader's own descriptor of the sink's backlog wake-up (invalid without a
    // sink), so that the sink can go while the reader waits on it.
    StdoutLines(core::Sender<AcpProcessEvent>& events, std::weak_ptr<StdoutSink> sink, core::UniqueFd backlog_wake,
                std::size_t max_line)
        : events_(events), sink_(std::move(sink)), backlog_wake_(std::move(backlog_wake)), max_line_(max_line)
    {
    }

    std::string& buffer() { return buffer_; }

    // Enough handed-over output waits to be routed: more is left in the pipe for now. Never once
    // nobody routes any more (the receiver or the sink is gone), so that the child is not left
    // blocked on its output.
    bool hold_reading()
    {
        if (!backlog_wake_ || events_.is_closed())
            return false;
        const auto sink = sink_.lock();
        return sink && sink->hold_reading();
    }
    int backlog_wake() const { return backlog_wake_.get(); }
    void clear_backlog_wake()
    {
        std::uint64_t value = 0;
        core::discard(::read(backlog_wake_.get(), &value, sizeof value));
    }

    // `added` bytes were just appended to the buffer; `behind` tells whether more is waiting.
    void received(std::size_t added, bool behind)
    {
        if (discarding_ && !skip_discarded(added))
            return;
        const std::size_t scanned = buffer_.size() - added;
        // Only the new bytes can hold a line end: a long line is not searched again and again.
        const void* found = ::memrchr(buffer_.data() + scanned, '\n', added);
        if (found) {
            auto end = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data()) + 1;
            end = blank_overlong_lines(scanned, end);
            hand_on(end, behind);
        }
        // What is left is one line still coming.
        if (buffer_.size() > max_line_) {
            buffer_.assign("\n");
            hand_on(1, behind);
            discarding_ = true;
        }
    }

    // The stream ended: a last line without its line end is still a line.
    void finish()
    {
        if (buffer_.empty())
            return;
        buffer_.push_back('\n');
        deliver(sink_.lock().get(), std::string(buffer_));
        buffer_ = std::string();
    }

    // After every batch handed over, and after every line routed in place.
    void send(AcpProcessEvent event) { core::discard(events_.send(std::move(event))); }

private:
    // The buffer holds only new bytes of a line being discarded: drops them up to its end.
    // False while the line goes on.
    bool skip_discarded(std::size_t& added)
    {
        const void* found = std::memchr(buffer_.data(), '\n', buffer_.size());
        if (!found) {
            buffer_.clear();
            return false;
        }
        buffer_.erase(0, static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data()) + 1);
        discarding_ = false;
        added = buffer_.size();
        return !buffer_.empty();
    }

    // Empties every whole line of [0, end) longer than the bound; returns the new end. The first
    // line may have begun in an earlier read; the others lie wholly within this one, so they can
    // pass the bound only where the bound is below a read.
    std::size_t blank_overlong_lines(std::size_t scanned, std::size_t end)
    {
        std::size_t check_end = end;
        if (max_line_ >= kReadBlock)
            check_end = static_cast<std::size_t>(
                            static_cast<const char*>(std::memchr(buffer_.data() + scanned, '\n', end - scanned)) -
                            buffer_.data()) +
                1;
        for (std::size_t start = 0; start < check_end;) {
            const auto length = static_cast<std::size_t>(
                static_cast<const char*>(std::memchr(buffer_.data() + start, '\n', end - start)) - buffer_.data() -
                start);
            if (length > max_line_) {
                buffer_.erase(start, length);
                end -= length;
                check_end -= length;
                start += 1;
            } else {
                start += length + 1;
            }
        }
        return end;
    }

    // Passes on the whole lines of [0, end) and keeps the rest.
    void hand_on(std::size_t end, bool behind)
    {
        // Held for this batch only. Should it be the last reference, the sink (and whatever it
        // leads to, this process among them) goes on this thread once the batch is passed on.
        const auto sink = sink_.lock();
        if (sink && !behind && sink->ready()) {
            // The sink reads the lines in place; the buffer keeps its capacity for the next read.
            const std::string_view lines(buffer_.data(), end);
            if (core::is_valid_utf8(lines))
                sink->receive_lines(lines);
            else
                sink->receive_lines(core::decode_lossy(lines));
            buffer_.erase(0, end);
            release_room();
            return;
        }
        // An exact copy goes over: what waits in the channel costs what it holds, not a read
        // block each, and the buffer keeps its room for the next read.
        deliver(sink.get(), std::string(buffer_.data(), end));
        buffer_.erase(0, end);
        release_room();
    }

    // A long line held earlier leaves the buffer large; once it is gone, so is the room.
    void release_room()
    {
        if (buffer_.capacity() > kKeptReadRoom && buffer_.size() < kReadBlock)
            buffer_.shrink_to_fit();
    }

    // `sink`: the sink locked for this batch, or null when there is none (any more); a batch
    // handed over without one is not counted in a backlog.
    void deliver(StdoutSink* sink, std::string lines)
    {
        AcpProcessEvent event{AcpProcessEvent::Kind::StdoutLines, valid_utf8(std::move(lines))};
        const std::size_t bytes = event.text.size();
        if (sink) {
            sink->add_backlog(bytes);
            sink->handed_over();
        }
        // A closed receiver drops the lines; reading goes on so the child never blocks on us.
        if (!events_.send(std::move(event)) && sink)
            sink->routed(bytes);
    }

    core::Sender<AcpProcessEvent>& events_;
    std::weak_ptr<StdoutSink> sink_;
    core::UniqueFd backlog_wake_;  // eventfd, shared with the sink
    const std::size_t max_line_;
    std::string buffer_;
    bool discarding_ = false;  // within a line past the bound
};

// Standard error, kept for the exit report: whole lines without separator, and no further line
// once kStderrKeepBytes are held; of any one line at most kStderrLineKeepBytes. Each byte is
// looked at once, however long its line.
class StderrText {
public:
    // Where a read puts its bytes; received() takes them.
    std::string& buffer() { return buffer_; }

    void received()
    {
        std::string_view rest = buffer_;
        for (const void* found = std::memchr(rest.data(), '\n', rest.size()); found;
             found = std::memchr(rest.data(), '\n', rest.size())) {
            const auto length = static_cast<std::size_t>(static_cast<const char*>(found) - rest.data());
            hold(rest.substr(0, length));
            end_line();
            rest.remove_prefix(length + 1);
        }
        hold(rest);
        buffer_.clear();
    }

    std::string report(const std::string& label)
    {
        if (line_started_)
            end_line();
        return kept_.empty() ? label + " exited" : label + " exited: " + kept_;
    }

private:
    void hold(std::string_view part)
    {
        if (part.empty())
            return;
        if (!line_started_) {
            line_started_ = true;
            // The test comes before appending, so the last kept line may pass the limit.
            keeping_ = kept_.size() < kStderrKeepBytes;
        }
        if (keeping_ && line_.size() < kStderrLineKeepBytes)
            line_.append(part.substr(0, kStderrLineKeepBytes - line_.size()));
    }

    void end_line()
    {
        if (!line_.empty() && line_.back() == '\r')
            line_.pop_back();
        if (keeping_)
            kept_ += core::decode_lossy(line_);
        line_.clear();
        line_started_ = false;
        keeping_ = false;
    }

    std::string buffer_;
    std::string line_;  // the kept part of the current line
    bool line_started_ = false;
    bool keeping_ = false;
    std::string kept_;
};

struct ReaderStreams {
    core::UniqueFd out;
    core::UniqueFd err;
    core::UniqueFd pidfd;  // invalid where the kernel offers none
    pid_t pid = 0;
};

// Whether the child has ended; looked at without reaping it.
bool child_exited(pid_t pid)
{
    siginfo_t info{};
    int result;
    do {
        info = siginfo_t{};
        result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG);
    } while (result != 0 && errno == EINTR);
    // ECHILD: already reaped, so certainly over.
    return result != 0 || info.si_pid != 0;
}

// The one reader of the child's output streams and watcher of its end. Standard output goes out
// as lines. When the child exits, what its streams already hold is read, the exit report goes
// out and its group is killed: a child of its own that still holds the pipes must not keep the
// connection waiting for an end of stream that never comes. When standard output ends while the
// child runs on, no answer can come any more: that is reported as the end of standard output.
class StreamReader {
public:
    StreamReader(ReaderStreams streams, std::shared_ptr<AcpProcessShared> shared, std::string label,
                 core::Sender<AcpProcessEvent> events, std::weak_ptr<StdoutSink> sink, std::size_t max_line)
        : streams_(std::move(streams)), shared_(std::move(shared)), label_(std::move(label)),
          events_(std::move(events)), out_(events_, sink, own_backlog_wake(sink), max_line)
    {
        set_nonblocking(streams_.out.get());
        set_nonblocking(streams_.err.get());
    }
    // The lines hold a reference to the event sender.
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // Until the child's end is reported or the process object goes.
    void run()
    {
        for (;;) {
            auto watched = watch();
            if (!wait(watched))
                return;
            read_ready(watched);
            if (child_ended(watched)) {
                report_exit();
                return;
            }
            report_stdout_end_when_due();
        }
    }

private:
    // The descriptors one wait watches, each at its index in `fds`, which is 0 where it is not
    // watched (0 is the process object's wake-up, always watched).
    struct Watched {
        pollfd fds[5];
        nfds_t count = 0;
        bool backlogged = false;
        bool read_out = false;
        bool read_err = false;
        nfds_t out_at = 0;
        nfds_t room_at = 0;
        nfds_t err_at = 0;
        nfds_t pid_at = 0;

        nfds_t add(int fd)
        {
            fds[count] = {fd, POLLIN, 0};
            return count++;
        }
    };

    Watched watch()
    {
        Watched watched;
        watched.add(shared_->wake.get());
        // A backlogged reader waits until half the backlog is routed, so that reading and
        // routing still overlap.
        watched.backlogged = out_open_ && out_.hold_reading();
        watched.read_out = out_open_ && !watched.backlogged;
        watched.read_err = err_open_;
        if (watched.read_out)
            watched.out_at = watched.add(streams_.out.get());
        if (watched.backlogged)
            watched.room_at = watched.add(out_.backlog_wake());
        if (watched.read_err)
            watched.err_at = watched.add(streams_.err.get());
        if (streams_.pidfd)
            watched.pid_at = watched.add(streams_.pidfd.get());
        return watched;
    }

    // Without a pidfd the child's end is looked for now and then; once standard output has
    // ended, its end is reported when the grace runs out.
    int wait_timeout() const
    {
        int timeout = streams_.pidfd ? -1 : kExitPollMillis;
        if (!out_open_ && !out_end_reported_) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(out_ended_at_ + kStdoutEndGrace -
                                                                           std::chrono::steady_clock::now());
            const int grace = static_cast<int>(std::max<long long>(left.count(), 0));
            timeout = timeout < 0 ? grace : std::min(timeout, grace);
        }
        return timeout;
    }

    // False when reading ends: the wait failed, or the process object is gone.
    bool wait(Watched& watched)
    {
        if (::poll(watched.fds, watched.count, wait_timeout()) < 0 && errno != EINTR)
            return false;
        return watched.fds[0].revents == 0;
    }

    void read_ready(const Watched& watched)
    {
        if (watched.backlogged && watched.fds[watched.room_at].revents != 0)
            out_.clear_backlog_wake();
        if (watched.read_out && watched.fds[watched.out_at].revents != 0)
            take_out(kReadBlock);
        if (watched.read_err && watched.fds[watched.err_at].revents != 0)
            take_err(kReadBlock);
    }

    bool child_ended(const Watched& watched) const
    {
        return streams_.pidfd ? watched.fds[watched.pid_at].revents != 0 : child_exited(streams_.pid);
    }

    // What the child wrote before its end is still read, but nothing a child of its own keeps
    // writing after it.
    void report_exit()
    {
        drain(out_open_, streams_.out.get(), &StreamReader::take_out);
        out_.finish();
        drain(err_open_, streams_.err.get(), &StreamReader::take_err);
        out_.send(AcpProcessEvent{AcpProcessEvent::Kind::Exit, err_.report(label_)});
        shared_->kill_group();
    }

    void report_stdout_end_when_due()
    {
        if (out_open_ || out_end_reported_ || std::chrono::steady_clock::now() < out_ended_at_ + kStdoutEndGrace)
            return;
        out_end_reported_ = true;
        out_.send(AcpProcessEvent{AcpProcessEvent::Kind::StdoutEnd, label_ + " closed its standard output"});
    }

    // Both take the number of bytes read, 0 when nothing was there or the stream ended.
    std::size_t take_out(std::size_t limit)
    {
        const std::size_t before = out_.buffer().size();
        const auto result = read_into(streams_.out.get(), out_.buffer(), limit);
        if (result == ReadResult::End) {
            out_.finish();
            out_open_ = false;
            out_ended_at_ = std::chrono::steady_clock::now();
        }
        if (result != ReadResult::Data)
            return 0;
        const std::size_t added = out_.buffer().size() - before;
        out_.received(added, bytes_waiting(streams_.out.get()) > 0);
        return added;
    }

    std::size_t take_err(std::size_t limit)
    {
        const std::size_t before = err_.buffer().size();
        const auto result = read_into(streams_.err.get(), err_.buffer(), limit);
        if (result == ReadResult::End)
            err_open_ = false;
        if (result != ReadResult::Data)
            return 0;
        const std::size_t added = err_.buffer().size() - before;
        err_.received();
        return added;
    }

    // Reads at most what the stream held when asked, so a writer that goes on cannot keep us.
    void drain(const bool& open, int fd, std::size_t (StreamReader::*take)(std::size_t))
    {
        for (std::size_t left = open ? bytes_waiting(fd) : 0; left > 0 && open;) {
            const std::size_t got = (this->*take)(std::min(left, kReadBlock));
            if (got == 0)
                break;
            left -= std::min(left, got);
        }
    }

    ReaderStreams streams_;
    std::shared_ptr<AcpProcessShared> shared_;
    std::string label_;
    core::Sender<AcpProcessEvent> events_;
    StdoutLines out_;
    StderrText err_;
    bool out_open_ = true;
    bool err_open_ = true;
    bool out_end_reported_ = false;
    std::chrono::steady_clock::time_point out_ended_at_;
};

}  // namespace

StdoutSink::StdoutSink() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StdoutSink::~StdoutSink()
{
    if (!wake_)
        return;
    const std::uint64_t one = 1;
    core::discard(::write(wake_.get(), &one, sizeof one));
}

void StdoutSink::add_backlog(std::size_t bytes) noexcept
{
    backlog_.fetch_add(bytes, std::memory_order_relaxed);
}

bool StdoutSink::hold_reading() noexcept
{
    if (!wake_ || backlog_.load(std::memory_order_relaxed) < kStdoutBacklogBytes)
        return false;
    // Held first, then looked again: a routing that drained the backlog in between either is seen
    // here or sees the reader held and wakes it.
    reader_held_.store(true, std::memory_order_seq_cst);
    if (backlog_.load(std::memory_order_seq_cst) >= kStdoutBacklogBytes)
        return true;
    reader_held_.store(false, std::memory_order_relaxed);
    return false;
}

void StdoutSink::routed(std::size_t bytes) noexcept
{
    const std::size_t left = backlog_.fetch_sub(bytes, std::memory_order_seq_cst) - bytes;
    if (left < kStdoutBacklogBytes / 2 && reader_held_.exchange(false, std::memory_order_seq_cst)) {
        const std::uint64_t one = 1;
        core::discard(::write(wake_.get(), &one, sizeof one));
    }
}

void AcpProcessShared::kill_group() noexcept
{
    std::lock_guard lock(group_mutex);
    if (live_group > 0)
        ::killpg(live_group, SIGKILL);
}

bool AcpProcessShared::holds_child() noexcept
{
    std::lock_guard lock(group_mutex);
    return live_group > 0;
}

void AcpProcessShared::set_group(pid_t group) noexcept
{
    std::lock_guard lock(group_mutex);
    live_group = group;
}

AcpProcess::AcpProcess(AcpProcessOptions options, std::size_t max_line_bytes)
    : label_(options.label), max_line_bytes_(max_line_bytes), options_(std::move(options)),
      shared_(std::make_shared<AcpProcessShared>())
{
    shared_->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

AcpProcess::~AcpProcess()
{
    std::function<void()> after_exit;
    {
        std::lock_guard lock(mutex_);
        if (writer_)
            writer_->close();
        writer_.reset();
        shared_->set_group(0);
        // Also for a process never started: what the launch prepared for it is released.
        after_exit = take_after_exit();
        child_.reset();  // kills the group and reaps the child
    }
    stop_reader();
    if (after_exit)
        after_exit();
}

std::function<void()> AcpProcess::take_after_exit() noexcept
{
    return std::exchange(options_.after_exit, nullptr);
}

void AcpProcess::stop_reader() noexcept
{
    if (shared_->wake) {
        const std::uint64_t one = 1;
        core::discard(::write(shared_->wake.get(), &one, sizeof one));
    }
    // The reader holds its sink weakly, yet the sink may lead back here (a connection's router
    // owns this process through its transport). When the reader's lock of it for one batch was
    // the last reference, this runs on the reader's own thread, which cannot join itself: the
    // reaper joins it once it ends, holding only its descriptors and the shared state.
    core::join_or_reap(reader_);
}

core::Result<core::Receiver<AcpProcessEvent>, core::ProcessError> AcpProcess::start(std::weak_ptr<StdoutSink> sink)
{
    std::function<void()> unstarted;
    auto started = start_child(std::move(sink), unstarted);
    // No child came of this start: what the launch prepared goes now.
    if (unstarted)
        unstarted();
    return started;
}

core::Result<core::Receiver<AcpProcessEvent>, core::ProcessError>
AcpProcess::start_child(std::weak_ptr<StdoutSink> sink, std::function<void()>& unstarted)
{
    std::lock_guard lock(mutex_);
    core::SpawnOptions spawn;
    spawn.program = options_.command.program;
    spawn.args = options_.command.arguments;
    spawn.environment = std::move(options_.environment);
    options_.environment.clear();
    spawn.working_directory = options_.working_directory;
    auto child = core::ChildProcess::spawn(spawn);
    if (!child) {
        unstarted = take_after_exit();
        return std::unexpected(child.error());
    }

    writer_.reset();
    writer_ = std::make_shared<StdinWriter>(child->take_stdin(), options_.command.program);
    ReaderStreams streams{child->take_stdout(), child->take_stderr(), open_pidfd(child->pid()), child->pid()};
    child_.reset();  // an earlier child (never the case for one connection) is killed
    child_.emplace(std::move(*child));
    pid_.store(static_cast<std::uint32_t>(child_->pid()), std::memory_order_release);
    shared_->set_group(child_->pid());

    auto [sender, receiver] = core::unbounded_channel<AcpProcessEvent>();
    reader_ = core::start_thread_or_panic(
        "acp-streams",
        [streams = std::move(streams), shared = shared_, label = label_, events = std::move(sender),
         sink = std::move(sink), max_line = max_line_bytes_](std::stop_token) mutable {
            StreamReader reader(std::move(streams), std::move(shared), std::move(label), std::move(events),
                                std::move(sink), max_line);
            reader.run();
        });
    return std::move(receiver);
}

core::Result<void, AcpProcessError> AcpProcess::write_frame(std::string_view bytes, WriteDeadline deadline)
{
    std::shared_ptr<StdinWriter> writer;
    {
        std::lock_guard lock(mutex_);
        writer = writer_;
    }
    if (!writer)
        return std::unexpected(AcpProcessError::not_running());
    auto written = writer->write(bytes, deadline);
    if (written)
        return {};
    switch (written.error().failure) {
    case StdinWriter::Failure::TimedOut: return std::unexpected(AcpProcessError::timed_out());
    case StdinWriter::Failure::Broken: return std::unexpected(AcpProcessError::from(*written.error().cause));
    case StdinWriter::Failure::Closed: break;
    }
    return std::unexpected(AcpProcessError::not_running());
}

core::Result<void, AcpProcessError> AcpProcess::stop()
{
    std::function<void()> after_exit;
    auto stopped = [&] {
        std::lock_guard lock(mutex_);
        if (child_)
            after_exit = take_after_exit();
        return stop_child();
    }();
    // The child is reaped by now, whether or not its stop reported an error.
    if (after_exit)
        after_exit();
    return stopped;
}

core::Result<void, AcpProcessError> AcpProcess::stop_child()
{
    if (!child_)
        return {};
    // Whoever still waits on a frame is freed now, not when the child is gone.
    writer_->close();
    writer_.reset();
    shared_->set_group(0);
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
