#include "core/process.hpp"

#include "core/os_error.hpp"
#include "core/result.hpp"
#include "core/scope_guard.hpp"
#include "core/thread_start.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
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

// Close-on-exec from the start: another thread forking at the same moment must not leak our
// pipes into its child, and the ends we keep must not reach our own child past exec.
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
        std::string directory =
            search_path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (directory.empty())
            directory = ".";
        candidates.push_back(directory + "/" + program);
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return candidates;
}

std::string in_quotes(const std::string& text)
{
    return "\"" + text + "\"";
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
// async-signal-safe calls are allowed, so no allocation happens in the child. The strings live
// here; the pointer arrays point into them.
struct ChildPlan {
    std::vector<std::string> arguments;
    std::vector<std::string> shell_arguments;
    std::vector<std::string> environment;
    std::vector<std::string> candidate_paths;
    std::string directory;

    std::vector<char*> argv;
    std::vector<char*> shell_argv;  // for scripts without a "#!" line, as execvp does
    std::vector<char*> envp;
    std::vector<char*> candidates;
    const char* working_directory = nullptr;
    int stream_fds[3] = {-1, -1, -1};
    int report_fd = -1;
    int max_fd_fallback = 1024;
};

// Step 1, in the parent: argument vectors, environment, the paths exec tries.
std::unique_ptr<ChildPlan> prepare_plan(const SpawnOptions& options)
{
    // On the heap: the pointer arrays point into the strings, which must not move.
    auto plan = std::make_unique<ChildPlan>();
    plan->arguments.reserve(options.args.size() + 1);
    plan->arguments.push_back(options.program);
    plan->arguments.insert(plan->arguments.end(), options.args.begin(), options.args.end());
    plan->shell_arguments = {"/bin/sh", ""};
    plan->shell_arguments.insert(plan->shell_arguments.end(), options.args.begin(), options.args.end());
    plan->environment = environment_entries(options);
    plan->candidate_paths = program_candidates(options.program, plan->environment);
    if (options.working_directory)
        plan->directory = options.working_directory->string();

    plan->argv = pointer_array(plan->arguments);
    plan->shell_argv = pointer_array(plan->shell_arguments);
    plan->envp = pointer_array(plan->environment);
    plan->candidates = pointer_array(plan->candidate_paths);
    plan->working_directory = options.working_directory ? plan->directory.c_str() : nullptr;
    // The child cannot ask how many descriptors might be open once it has forked; where
    // close_range is missing it closes up to this limit.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        plan->max_fd_fallback = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
    return plan;
}

// Our ends and the child's ends of its three standard streams. Every end is a UniqueFd, so a
// set-up that fails half-way closes what it opened.
struct StreamEnds {
    UniqueFd parent[3];
    UniqueFd child[3];
};

// Step 2, in the parent: a pipe for each piped stream, /dev/null for the others, so the child
// never shares our own standard streams.
Result<StreamEnds, ProcessError> open_streams(const SpawnOptions& options, ChildPlan& plan)
{
    const auto failure = [&](int error_number, std::string_view what) {
        return ProcessError::from_errno(ProcessError::Kind::Spawn, error_number,
                                        "failed to start " + in_quotes(options.program) + ": " + std::string(what));
    };
    StreamEnds ends;
    const bool piped[3] = {options.pipe_stdin, options.pipe_stdout, options.pipe_stderr};
    for (int stream = 0; stream < 3; ++stream) {
        if (piped[stream]) {
            auto pipe = make_pipe();
            if (!pipe)
                return std::unexpected(failure(pipe.error(), "pipe"));
            ends.parent[stream] = stream == 0 ? std::move(pipe->write_end) : std::move(pipe->read_end);
            ends.child[stream] = stream == 0 ? std::move(pipe->read_end) : std::move(pipe->write_end);
        } else {
            auto null = open_dev_null(stream == 0 ? O_RDONLY : O_WRONLY);
            if (!null)
                return std::unexpected(failure(null.error(), "open /dev/null"));
            ends.child[stream] = std::move(*null);
        }
        plan.stream_fds[stream] = ends.child[stream].get();
    }
    return ends;
}

// In the child, from here to exec: async-signal-safe calls only.

[[noreturn]] void child_fail(int report_fd, int stage, int error_number)
{
    const ChildFailure failure{stage, error_number};
    discard(
        ::write(report_fd, &failure, sizeof failure));  // nobody is left to tell; the parent then sees exit code 127
    ::_exit(127);  // not exit(): the parent's atexit handlers and stdio buffers are not ours
}

// A group of its own, so that killpg reaches the child's own children too, and a terminal's
// signals meant for us do not reach it.
void enter_own_group()
{
    ::setpgid(0, 0);
}

// An ignored SIGPIPE survives exec; the child gets the default back, as a program expects.
void restore_sigpipe()
{
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(SIGPIPE, &default_action, nullptr);
}

// The signal mask of the forking thread is inherited across fork and exec; the program starts
// with nothing blocked. Done last before exec, so no signal is handled while the child still
// runs our code.
void clear_signal_mask()
{
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
}

// dup2 clears close-on-exec on the copies, so the three streams, and only they, survive exec.
void place_standard_streams(const ChildPlan& plan)
{
    for (int stream = 0; stream < 3; ++stream) {
        if (::dup2(plan.stream_fds[stream], stream) < 0)
            child_fail(plan.report_fd, kStageSetup, errno);
    }
}

// Descriptors another thread opened without close-on-exec would otherwise leak into the
// program. The report pipe stays until exec closes it (it is close-on-exec), which is how the
// parent learns that exec succeeded.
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

void change_directory(const ChildPlan& plan)
{
    if (plan.working_directory != nullptr && ::chdir(plan.working_directory) != 0)
        child_fail(plan.report_fd, kStageDirectory, errno);
}

// Tries each candidate path as execvp does: a missing or refused one moves on to the next, a
// file without "#!" runs through /bin/sh, any other failure ends the search.
[[noreturn]] void exec_program(ChildPlan& plan)
{
    int failure = ENOENT;
    bool denied = false;
    for (char* candidate : plan.candidates) {
        if (candidate == nullptr)
            break;
        ::execve(candidate, plan.argv.data(), plan.envp.data());
        switch (errno) {
        case EACCES: denied = true; [[fallthrough]];
        case ENOENT:
        case ENOTDIR:
        case ESTALE:
        case ENODEV:
        case ETIMEDOUT: failure = errno; continue;
        case ENOEXEC:
            plan.shell_argv[1] = candidate;
            ::execve("/bin/sh", plan.shell_argv.data(), plan.envp.data());
            child_fail(plan.report_fd, kStageExec, errno);
        default: child_fail(plan.report_fd, kStageExec, errno);
        }
    }
    // As execvp: a refused candidate says more than the missing ones after it.
    child_fail(plan.report_fd, kStageExec, denied ? EACCES : failure);
}

// The child shares our memory until exec: a handler of ours that ran in it could change our
// state. Every caught signal goes back to its default before the mask is cleared; ignored ones
// stay ignored, as across exec.
void reset_caught_signals()
{
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0)
            continue;
        const bool caught =
            (current.sa_flags & SA_SIGINFO) != 0 || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
        if (!caught)
            continue;
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        ::sigaction(signal, &default_action, nullptr);
    }
}

// Step 3, in the child.
[[noreturn]] void run_child(ChildPlan& plan)
{
    reset_caught_signals();
    enter_own_group();
    restore_sigpipe();
    place_standard_streams(plan);
    close_other_descriptors(plan);
    change_directory(plan);
    clear_signal_mask();
    exec_program(plan);
}

// Starts the child with vfork: it borrows our memory and this thread until it execs or exits.
// fork would copy the page tables of the whole process and leave every page we write afterwards
// to be copied or claimed on a fault of its own, a cost each agent start would otherwise leave
// behind. Every signal is blocked meanwhile (run_child clears the mask just before exec), so no
// handler of ours runs in the child. Kept out of line: the child runs on this thread's stack and
// never returns from this frame, so it cannot overwrite the caller's.
[[gnu::noinline]] pid_t start_child(ChildPlan& plan, int& error_number)
{
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::vfork();
    if (pid == 0)
        run_child(plan);
    error_number = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return pid;
}

// Back in the parent.

// Kills the child's group (and the child, in case it left its group) and reaps it.
void kill_and_reap(pid_t pid) noexcept
{
    ::killpg(pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

// Step 4: what the child reported before it gave up; nothing once exec closed the pipe.
std::optional<ChildFailure> read_child_failure(const UniqueFd& report)
{
    ChildFailure failure{};
    std::size_t received = 0;
    while (received < sizeof failure) {
        ssize_t count = ::read(report.get(), reinterpret_cast<char*>(&failure) + received, sizeof failure - received);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        received += static_cast<std::size_t>(count);
    }
    if (received != sizeof failure)
        return std::nullopt;
    return failure;
}

// Step 5: the child's failure in our words.
ProcessError exec_failure(const SpawnOptions& options, const ChildPlan& plan, const ChildFailure& failure)
{
    std::string context = "failed to run " + in_quotes(options.program);
    if (failure.stage == kStageDirectory)
        context += ": cannot change to directory " + in_quotes(plan.directory);
    else if (failure.stage == kStageSetup)
        context += ": cannot set up standard streams";
    return ProcessError::from_errno(ProcessError::Kind::Exec, failure.error_number, context);
}

UniqueFd open_pidfd([[maybe_unused]] pid_t pid)
{
#ifdef SYS_pidfd_open
    const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
    if (pidfd >= 0)
        return UniqueFd(static_cast<int>(pidfd));
#endif
    return UniqueFd();
}

ExitStatus status_from_siginfo(const siginfo_t& info)
{
    ExitStatus status;
    switch (info.si_code) {
    case CLD_EXITED: status.code = info.si_status; break;
    case CLD_DUMPED: status.core_dumped = true; [[fallthrough]];
    case CLD_KILLED: status.signal = info.si_status; break;
    default: break;
    }
    return status;
}

}  // namespace

ProcessError ProcessError::from_errno(Kind kind, int error_number, std::string_view context)
{
    return ProcessError{kind, error_number, std::string(context) + ": " + os_error_text(error_number)};
}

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
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State()
    {
        if (pid > 0)
            kill_and_reap(pid);
    }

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

ChildProcess::ChildProcess(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept = default;

ChildProcess::~ChildProcess() = default;

Result<ChildProcess, ProcessError> ChildProcess::spawn(const SpawnOptions& options)
{
    ignore_sigpipe();
    if (options.program.empty())
        return std::unexpected(ProcessError::from_errno(ProcessError::Kind::Exec, ENOENT, "failed to run \"\""));

    auto plan = prepare_plan(options);
    auto streams = TRY(open_streams(options, *plan));
    auto report = make_pipe();
    if (!report)
        return std::unexpected(ProcessError::from_errno(ProcessError::Kind::Spawn, report.error(),
                                                        "failed to start " + in_quotes(options.program) + ": pipe"));
    plan->report_fd = report->write_end.get();

    int error_number = 0;
    const pid_t pid = start_child(*plan, error_number);
    if (pid < 0) {
        return std::unexpected(ProcessError::from_errno(ProcessError::Kind::Spawn, error_number,
                                                        "failed to start " + in_quotes(options.program) + ": fork"));
    }

    // Until a handle owns the child, any way out of here kills and reaps it.
    ScopeGuard reap_child([pid] { kill_and_reap(pid); });

    // Only the child keeps these: our copy of a pipe's far end would hide the child's end of
    // file from us, and our copy of the report pipe's write end would block the read below.
    for (auto& end : streams.child)
        end.reset();
    report->write_end.reset();

    if (auto failure = read_child_failure(report->read_end))
        return std::unexpected(exec_failure(options, *plan, *failure));

    auto state = std::make_unique<State>();
    state->pid = pid;
    state->program = options.program;
    state->stdin_fd = std::move(streams.parent[0]);
    state->stdout_fd = std::move(streams.parent[1]);
    state->stderr_fd = std::move(streams.parent[2]);
    state->pidfd = open_pidfd(pid);
    reap_child.disarm();
    return ChildProcess(std::move(state));
}

pid_t ChildProcess::pid() const noexcept
{
    return state_ != nullptr ? state_->pid : -1;
}

Result<void, ProcessError> ChildProcess::write_stdin(std::string_view bytes)
{
    std::lock_guard lock(state_->stdin_mutex);
    if (!state_->stdin_fd)
        return std::unexpected(ProcessError{ProcessError::Kind::StdinClosed, EBADF,
                                            "the standard input of " + in_quotes(state_->program) + " is closed"});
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
            return std::unexpected(
                ProcessError::from_errno(ProcessError::Kind::BrokenPipe, EPIPE,
                                         in_quotes(state_->program) + " no longer reads its standard input"));
        return std::unexpected(
            ProcessError::from_errno(ProcessError::Kind::Io, error_number, "write to " + in_quotes(state_->program)));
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

UniqueFd ChildProcess::take_stdin() noexcept
{
    std::lock_guard lock(state_->stdin_mutex);
    return std::move(state_->stdin_fd);
}

UniqueFd ChildProcess::take_stdout() noexcept
{
    return std::move(state_->stdout_fd);
}

UniqueFd ChildProcess::take_stderr() noexcept
{
    return std::move(state_->stderr_fd);
}

int ChildProcess::exit_fd() const noexcept
{
    return state_->pidfd.get();
}

void ChildProcess::kill_group(int signal)
{
    // A child let go of has no group of ours any more (and killpg(-1) would reach everyone).
    if (state_->pid > 0)
        ::killpg(state_->pid, signal);
}

bool ChildProcess::reap_leaving_group()
{
    if (state_->pid <= 0)
        return true;
    if (!state_->observe(false))
        return false;
    int status = 0;
    while (::waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {}
    state_->pid = -1;
    return true;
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
            auto started = start_thread("proc-stdin", [&child, stdin_bytes](std::stop_token) {
                discard(child.write_stdin(stdin_bytes));  // a child that stops reading is not a failure here
                child.close_stdin();
            });
            if (!started)
                return std::unexpected(
                    ProcessError::from_errno(ProcessError::Kind::Io, started.error().value(),
                                             "start the input writer of \"" + options.program + "\""));
            writer = std::move(*started);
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
            const int error_number = errno;
            if (error_number == EINTR)
                continue;
            return std::unexpected(ProcessError::from_errno(ProcessError::Kind::Io, error_number,
                                                            "poll on the output of " + in_quotes(options.program)));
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

}  // namespace talvaro::core
