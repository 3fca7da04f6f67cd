#pragma once

#include "core/file.hpp"
#include "core/result.hpp"

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::core {

struct ProcessError {
    enum class Kind {
        Spawn,  // could not set up or fork the child
        Exec,  // the child could not run the program (not found, not executable, bad directory)
        StdinClosed,  // the child's standard input is closed or was never piped
        BrokenPipe,  // the child no longer reads its standard input (it exited)
        Io,  // any other read/write/wait failure
    };
    Kind kind = Kind::Spawn;
    int error_number = 0;
    std::string message;  // names the program where one is involved

    // A failed system call: `context` (what was attempted, naming the program), then ": " and
    // the system's wording of `error_number`, e.g. "write to \"cat\": Broken pipe (os error 32)".
    static ProcessError from_errno(Kind kind, int error_number, std::string_view context);

    std::string display() const;
    // Copyable and comparable, so that an outer library's error can keep one as its cause.
    friend bool operator==(const ProcessError&, const ProcessError&) = default;
};

// How a child ended: an exit code, or the signal that killed it.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;
    bool core_dumped = false;

    bool success() const { return code == 0; }
    // "exit status: 1", "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)"
    std::string display() const;

    static ExitStatus from_wait_status(int status);
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

struct SpawnOptions {
    std::string program;  // resolved through PATH when it contains no '/'
    std::vector<std::string> args;  // arguments after the program name (argv[1..])
    // nullopt: inherit this process's environment; a map: exactly these variables ({} = none).
    // PATH for resolving `program` is taken from the environment the child gets.
    std::optional<std::map<std::string, std::string>> environment = std::nullopt;
    std::optional<std::filesystem::path> working_directory = std::nullopt;
    // A stream that is not piped is connected to /dev/null.
    bool pipe_stdin = true;
    bool pipe_stdout = true;
    bool pipe_stderr = true;
};

// Ignores SIGPIPE process-wide so that writing to a dead child fails with EPIPE instead of killing
// us. Idempotent; the library calls it once at load time.
void ignore_sigpipe();

// A running child process in its own process group (group id = its pid), whose only open
// descriptors are its three standard streams. Move-only. Destroying it kills the whole group
// and reaps the child.
//
// Thread use: write_stdin/close_stdin from one thread at a time; waits, kill_group and pid from
// any thread concurrently.
class ChildProcess {
public:
    static Result<ChildProcess, ProcessError> spawn(const SpawnOptions& options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const noexcept;

    // Writes all of `bytes` to the child's standard input (blocking while the pipe is full).
    // A child that has exited gives a BrokenPipe error, never a signal.
    Result<void, ProcessError> write_stdin(std::string_view bytes);
    // Closes our end of the child's standard input (the child sees end of file). Idempotent.
    void close_stdin();

    // Descriptors of the child's output pipes, -1 when not piped or already taken.
    int stdout_fd() const noexcept;
    int stderr_fd() const noexcept;
    // Moves the input pipe out, for a writer of its own (write_stdin then finds it closed).
    UniqueFd take_stdin() noexcept;
    // Moves the output pipe out (e.g. into a LineReader, core/line_reader.hpp, on another thread).
    UniqueFd take_stdout() noexcept;
    UniqueFd take_stderr() noexcept;

    // A descriptor that polls readable once the child has exited (its pidfd), -1 where the
    // kernel offers none. Owned by the handle.
    int exit_fd() const noexcept;

    // Sends `signal` to every process of the child's group (killpg), grandchildren included.
    void kill_group(int signal = SIGKILL);

    // The child's end once it has happened, nullopt while it runs. The child is reaped only by the
    // destructor, so its pid (the group id) cannot be reused while this handle may signal it.
    std::optional<ExitStatus> try_wait();
    // Once the child has ended: reaps it and lets go of it without signalling its group, so
    // what it left running in the group keeps running; the handle then owns no child. False
    // (nothing done) while the child runs. Not while another thread may wait on or signal it.
    [[nodiscard]] bool reap_leaving_group();
    ExitStatus wait();
    std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);

private:
    struct State;
    explicit ChildProcess(std::unique_ptr<State> state) noexcept;

    // The state owns the child: its end kills the group and reaps, so a moved-over handle
    // ends its old child first.
    std::unique_ptr<State> state_;
};

// Output of a child run to its end (see run_to_end).
struct ProcessOutput {
    ExitStatus status;
    std::string stdout_text;
    std::string stderr_text;
};

// Spawns the child, writes `stdin_bytes` (then closes its input), collects its whole standard
// output and error and waits for it to end. Streams not piped in `options` stay empty.
Result<ProcessOutput, ProcessError> run_to_end(const SpawnOptions& options, std::string_view stdin_bytes = {});

}  // namespace talvaro::core
