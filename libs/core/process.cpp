#include "core/process.hpp"

#include "core/result.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace talvaro::core {

void ignore_sigpipe()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

namespace {

[[maybe_unused]] const bool kSigpipeIgnoredAtLoad = (ignore_sigpipe(), true);

std::string errno_text(int error_number)
{
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

ProcessError process_failure(ProcessError::Kind kind, int error_number, std::string message)
{
    return ProcessError{kind, error_number, std::move(message)};
}

const char* signal_name(int signal)
{
    switch (signal) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGUSR1: return "SIGUSR1";
    case SIGSEGV: return "SIGSEGV";
    case SIGUSR2: return "SIGUSR2";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGTERM: return "SIGTERM";
    case SIGCHLD: return "SIGCHLD";
    case SIGCONT: return "SIGCONT";
    case SIGSTOP: return "SIGSTOP";
    case SIGTSTP: return "SIGTSTP";
    case SIGTTIN: return "SIGTTIN";
    case SIGTTOU: return "SIGTTOU";
    case SIGURG: return "SIGURG";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGWINCH: return "SIGWINCH";
    case SIGIO: return "SIGIO";
    case SIGSYS: return "SIGSYS";
    default: return nullptr;
    }
}

// Moves a descriptor to 3 or above so that placing the child's standard streams on 0..2 never
// overwrites another descriptor the child still needs.
bool move_above_standard_streams(UniqueFd& fd)
{
    if (fd.get() > STDERR_FILENO)
        return true;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0)
        return false;
    fd.reset(moved);
    return true;
}

struct PipePair {
    UniqueFd read_end;
    UniqueFd write_end;
};

Result<PipePair, int> make_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected(errno);
    PipePair pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
    if (!move_above_standard_streams(pair.read_end) || !move_above_standard_streams(pair.write_end))
        return std::unexpected(errno);
    return pair;
}

Result<UniqueFd, int> open_dev_null(int flags)
{
    UniqueFd fd(::open("/dev/null", flags | O_CLOEXEC));
    if (!fd || !move_above_standard_streams(fd))
        return std::unexpected(errno);
    return fd;
}

std::vector<char*> pointer_array(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> environment_entries(const SpawnOptions& options)
{
    std::vector<std::string> entries;
    if (options.environment) {
        for (const auto& [name, value] : *options.environment)
            entries.push_back(name + "=" + value);
    } else {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
            entries.emplace_back(*entry);
    }
    return entries;
}

// The paths to try for the program, in order, as execvp would.
std::vector<std::string> program_candidates(const std::string& program, const std::vector<std::string>& environment)
{
    if (program.find('/') != std::string::npos)
        return {program};
    std::string search_path = "/bin:/usr/bin";  // the C library's default when PATH is unset
    for (const auto& entry : environment) {
        if (entry.starts_with("PATH=")) {
            search_path = entry.substr(5);
            break;
        }
    }
    std::vector<std::string> candidates;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = search_path.find(':', start);
        std::string directory = search_path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (directory.empty())
            directory = ".";
        candidates.push_back(directory + "/" + program);
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return candidates;
}

// What the child reports through the exec-error pipe before it gives up.
struct ChildFailure {
    int stage;
    int error_number;
};
constexpr int kStageSetup = 1;
constexpr int kStageDirectory = 2;
constexpr int kStageExec = 3;

// Everything the child needs, prepared before fork: after fork in a threaded process only
// async-signal-safe calls are allowed, so no allocation happens in the child.
struct ChildPlan {
    std::vector<char*> argv;
    std::vector<char*> shell_argv;  // for scripts without a "#!" line, as execvp does
    std::vector<char*> envp;
    std::vector<char*> candidates;
    const char* working_directory = nullptr;
    int stream_fds[3] = {-1, -1, -1};
    int report_fd = -1;
    int max_fd_fallback = 1024;
};

[[noreturn]] void child_fail(int report_fd, int stage, int error_number)
{
    const ChildFailure failure{stage, error_number};
    ssize_t ignored = ::write(report_fd, &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
}

void close_other_descriptors(const ChildPlan& plan)
{
    const unsigned report = static_cast<unsigned>(plan.report_fd);
    bool closed = true;
    if (report > 3)
        closed = ::close_range(3, report - 1, 0) == 0;
    closed = closed && ::close_range(report + 1, ~0U, 0) == 0;
    if (!closed) {
        for (int fd = 3; fd < plan.max_fd_fallback; ++fd) {
            if (fd != plan.report_fd)
                ::close(fd);
        }
    }
}

[[noreturn]] void run_child(ChildPlan& plan)
{
    ::setpgid(0, 0);

    // An ignored SIGPIPE survives exec; the child gets the default back. The signal mask of the
    // forking thread is inherited too and is cleared.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(SIGPIPE, &default_action, nullptr);

    for (int stream = 0; stream < 3; ++stream) {
        if (::dup2(plan.stream_fds[stream], stream) < 0)
            child_fail(plan.report_fd, kStageSetup, errno);
    }
    close_other_descriptors(plan);

    if (plan.working_directory != nullptr && ::chdir(plan.working_directory) != 0)
        child_fail(plan.report_fd, kStageDirectory, errno);

    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);

    int failure = ENOENT;
    bool denied = false;
    for (char* candidate : plan.candidates) {
        if (candidate == nullptr)
            break;
        ::execve(candidate, plan.argv.data(), plan.envp.data());
        switch (errno) {
        case EACCES:
            denied = true;
            [[fallthrough]];
        case ENOENT:
        case ENOTDIR:
        case ESTALE:
        case ENODEV:
        case ETIMEDOUT:
            failure = errno;
            continue;
        case ENOEXEC:
            plan.shell_argv[1] = candidate;
            ::execve("/bin/sh", plan.shell_argv.data(), plan.envp.data());
            child_fail(plan.report_fd, kStageExec, errno);
        default:
            child_fail(plan.report_fd, kStageExec, errno);
        }
    }
    child_fail(plan.report_fd, kStageExec, denied ? EACCES : failure);
}

std::string in_quotes(const std::string& text)
{
    return "\"" + text + "\"";
}

ExitStatus status_from_siginfo(const siginfo_t& info)
{
    ExitStatus status;
    switch (info.si_code) {
    case CLD_EXITED:
        status.code = info.si_status;
        break;
    case CLD_DUMPED:
        status.core_dumped = true;
        [[fallthrough]];
    case CLD_KILLED:
        status.signal = info.si_status;
        break;
    default:
        break;
    }
    return status;
}

}  // namespace

std::string ProcessError::display() const
{
    return message;
}

ExitStatus ExitStatus::from_wait_status(int status)
{
    ExitStatus result;
    if (WIFEXITED(status)) {
        result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.core_dumped = WCOREDUMP(status);
    }
    return result;
}

std::string ExitStatus::display() const
{
    if (code)
        return "exit status: " + std::to_string(*code);
    if (signal) {
        std::string text = "signal: " + std::to_string(*signal);
        if (const char* name = signal_name(*signal))
            text += std::string(" (") + name + ")";
        if (core_dumped)
            text += " (core dumped)";
        return text;
    }
    return "unknown exit status";
}

// The child stays a zombie (observed with WNOWAIT) until destruction: its pid, and so its
// process group id, cannot be reused while we may still signal the group.
struct ChildProcess::State {
    pid_t pid = -1;
    std::string program;
    UniqueFd stdin_fd;
    UniqueFd stdout_fd;
    UniqueFd stderr_fd;
    UniqueFd pidfd;  // invalid where the kernel offers none
    std::mutex stdin_mutex;
    std::mutex status_mutex;
    std::optional<ExitStatus> status;

    std::optional<ExitStatus> cached_status()
    {
        std::lock_guard lock(status_mutex);
        return status;
    }

    // Looks at the child's end without reaping it.
    std::optional<ExitStatus> observe(bool block)
    {
        if (auto known = cached_status())
            return known;
        siginfo_t info{};
        int result;
        do {
            info = siginfo_t{};
            result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
        } while (result != 0 && errno == EINTR);
        ExitStatus seen;
        if (result != 0) {
            // ECHILD: someone else reaped it. The end is certain, its status unknown.
        } else if (info.si_pid == 0) {
            return std::nullopt;  // still running
        } else {
            seen = status_from_siginfo(info);
        }
        std::lock_guard lock(status_mutex);
        if (!status)
            status = seen;
        return status;
    }
};

ChildProcess::ChildProcess(State* state) noexcept : state_(state) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        destroy();
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    destroy();
}

void ChildProcess::destroy() noexcept
{
    if (state_ == nullptr)
        return;
    ::killpg(state_->pid, SIGKILL);
    ::kill(state_->pid, SIGKILL);  // in case the child left its group
    int status = 0;
    while (::waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    delete state_;
    state_ = nullptr;
}

Result<ChildProcess, ProcessError> ChildProcess::spawn(const SpawnOptions& options)
{
    ignore_sigpipe();
    const auto spawn_failure = [&](int error_number, const std::string& what) {
        return std::unexpected(process_failure(ProcessError::Kind::Spawn, error_number,
                                               "failed to start " + in_quotes(options.program) + ": " + what + ": " +
                                                   errno_text(error_number)));
    };
    if (options.program.empty())
        return std::unexpected(process_failure(ProcessError::Kind::Exec, ENOENT,
                                               "failed to run \"\": " + errno_text(ENOENT)));

    std::vector<std::string> arguments;
    arguments.reserve(options.args.size() + 1);
    arguments.push_back(options.program);
    arguments.insert(arguments.end(), options.args.begin(), options.args.end());
    std::vector<std::string> shell_arguments{"/bin/sh", ""};
    shell_arguments.insert(shell_arguments.end(), options.args.begin(), options.args.end());
    auto environment = environment_entries(options);
    auto candidates = program_candidates(options.program, environment);
    std::string working_directory = options.working_directory ? options.working_directory->string() : "";

    ChildPlan plan;
    plan.argv = pointer_array(arguments);
    plan.shell_argv = pointer_array(shell_arguments);
    plan.envp = pointer_array(environment);
    plan.candidates = pointer_array(candidates);
    plan.working_directory = options.working_directory ? working_directory.c_str() : nullptr;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        plan.max_fd_fallback = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));

    // Our ends and the child's ends of its three standard streams.
    UniqueFd parent_ends[3];
    UniqueFd child_ends[3];
    const bool piped[3] = {options.pipe_stdin, options.pipe_stdout, options.pipe_stderr};
    for (int stream = 0; stream < 3; ++stream) {
        if (piped[stream]) {
            auto pipe = make_pipe();
            if (!pipe)
                return spawn_failure(pipe.error(), "pipe");
            parent_ends[stream] = stream == 0 ? std::move(pipe->write_end) : std::move(pipe->read_end);
            child_ends[stream] = stream == 0 ? std::move(pipe->read_end) : std::move(pipe->write_end);
        } else {
            auto null = open_dev_null(stream == 0 ? O_RDONLY : O_WRONLY);
            if (!null)
                return spawn_failure(null.error(), "open /dev/null");
            child_ends[stream] = std::move(*null);
        }
        plan.stream_fds[stream] = child_ends[stream].get();
    }
    auto report = make_pipe();
    if (!report)
        return spawn_failure(report.error(), "pipe");
    plan.report_fd = report->write_end.get();

    const pid_t pid = ::fork();
    if (pid < 0)
        return spawn_failure(errno, "fork");
    if (pid == 0)
        run_child(plan);

    for (auto& end : child_ends)
        end.reset();
    report->write_end.reset();

    auto* state = new State;
    state->pid = pid;
    state->program = options.program;
    ChildProcess child(state);  // from here on, an early return kills and reaps the child

    ChildFailure failure{};
    std::size_t received = 0;
    while (received < sizeof failure) {
        ssize_t count = ::read(report->read_end.get(), reinterpret_cast<char*>(&failure) + received,
                               sizeof failure - received);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        received += static_cast<std::size_t>(count);
    }
    if (received == sizeof failure) {
        std::string what = failure.stage == kStageDirectory
                               ? "cannot change to directory " + in_quotes(working_directory) + ": "
                               : failure.stage == kStageSetup ? "cannot set up standard streams: " : "";
        return std::unexpected(process_failure(ProcessError::Kind::Exec, failure.error_number,
                                               "failed to run " + in_quotes(options.program) + ": " + what +
                                                   errno_text(failure.error_number)));
    }

    state->stdin_fd = std::move(parent_ends[0]);
    state->stdout_fd = std::move(parent_ends[1]);
    state->stderr_fd = std::move(parent_ends[2]);
#ifdef SYS_pidfd_open
    const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
    if (pidfd >= 0)
        state->pidfd.reset(static_cast<int>(pidfd));
#endif
    return child;
}

pid_t ChildProcess::pid() const noexcept
{
    return state_ != nullptr ? state_->pid : -1;
}

Result<void, ProcessError> ChildProcess::write_stdin(std::string_view bytes)
{
    std::lock_guard lock(state_->stdin_mutex);
    if (!state_->stdin_fd)
        return std::unexpected(process_failure(ProcessError::Kind::StdinClosed, EBADF,
                                               "the standard input of " + in_quotes(state_->program) + " is closed"));
    while (!bytes.empty()) {
        const ssize_t written = ::write(state_->stdin_fd.get(), bytes.data(), bytes.size());
        if (written >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (errno == EINTR)
            continue;
        const int error_number = errno;
        if (error_number == EPIPE)
            return std::unexpected(process_failure(ProcessError::Kind::BrokenPipe, EPIPE,
                                                   in_quotes(state_->program) + " no longer reads its standard input: " +
                                                       errno_text(EPIPE)));
        return std::unexpected(process_failure(ProcessError::Kind::Io, error_number,
                                               "write to " + in_quotes(state_->program) + ": " + errno_text(error_number)));
    }
    return {};
}

void ChildProcess::close_stdin()
{
    std::lock_guard lock(state_->stdin_mutex);
    state_->stdin_fd.reset();
}

int ChildProcess::stdout_fd() const noexcept
{
    return state_->stdout_fd.get();
}

int ChildProcess::stderr_fd() const noexcept
{
    return state_->stderr_fd.get();
}

UniqueFd ChildProcess::take_stdout() noexcept
{
    return std::move(state_->stdout_fd);
}

UniqueFd ChildProcess::take_stderr() noexcept
{
    return std::move(state_->stderr_fd);
}

void ChildProcess::kill_group(int signal)
{
    ::killpg(state_->pid, signal);
}

std::optional<ExitStatus> ChildProcess::try_wait()
{
    return state_->observe(false);
}

ExitStatus ChildProcess::wait()
{
    for (;;) {
        if (auto status = state_->observe(true))
            return *status;
    }
}

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (auto status = state_->observe(false))
            return status;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::nullopt;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (state_->pidfd) {
            pollfd entry{state_->pidfd.get(), POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        } else {
            std::this_thread::sleep_for(std::min(pause, left));
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
    }
}

Result<ProcessOutput, ProcessError> run_to_end(const SpawnOptions& options, std::string_view stdin_bytes)
{
    auto child = TRY(ChildProcess::spawn(options));
    std::jthread writer;
    if (options.pipe_stdin) {
        if (stdin_bytes.empty()) {
            child.close_stdin();
        } else {
            // A separate writer: the child may fill its output pipes before it reads its input.
            writer = std::jthread([&child, stdin_bytes] {
                discard(child.write_stdin(stdin_bytes));  // a child that stops reading is not a failure here
                child.close_stdin();
            });
        }
    }

    ProcessOutput output;
    UniqueFd streams[2] = {child.take_stdout(), child.take_stderr()};
    std::string* sinks[2] = {&output.stdout_text, &output.stderr_text};
    char block[64 * 1024];
    for (;;) {
        pollfd entries[2];
        int count = 0;
        int which[2];
        for (int i = 0; i < 2; ++i) {
            if (streams[i]) {
                entries[count] = pollfd{streams[i].get(), POLLIN, 0};
                which[count++] = i;
            }
        }
        if (count == 0)
            break;
        if (::poll(entries, static_cast<nfds_t>(count), -1) < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(process_failure(ProcessError::Kind::Io, errno,
                                                   "poll on the output of " + in_quotes(options.program) + ": " +
                                                       errno_text(errno)));
        }
        for (int k = 0; k < count; ++k) {
            if (entries[k].revents == 0)
                continue;
            auto& stream = streams[which[k]];
            const ssize_t got = ::read(stream.get(), block, sizeof block);
            if (got > 0)
                sinks[which[k]]->append(block, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                stream.reset();
        }
    }
    if (writer.joinable())
        writer.join();
    output.status = child.wait();
    return output;
}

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
    ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
    (void)ignored;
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
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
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
