#pragma once

// The one agent child process of a connection: launch, the two readers of its output streams,
// and the process half of stopping. Writes to the child go through write_frame only.

#include "core/channel.hpp"
#include "core/file.hpp"
#include "core/process.hpp"
#include "core/result.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace talvaro::agent_client {

struct AcpProcessCommand {
    AcpProcessCommand(std::string program, std::vector<std::string> arguments)
        : program(std::move(program)), arguments(std::move(arguments))
    {
    }

    std::string program;
    std::vector<std::string> arguments;
};

struct AcpProcessOptions {
    AcpProcessCommand command;
    std::string label;  // the agent's diagnostic name, such as claude-code/acp
    std::optional<std::filesystem::path> working_directory;
    std::map<std::string, std::string> environment;  // the child's complete environment
};

// Sent by the reader to the connection. Standard output arrives as batches of whole lines:
// every line of `text` ends with "\n" (a "\r" before it is still there), and the text is valid
// UTF-8 (ill-formed bytes replaced). StdoutEnd ("<label> closed its standard output") comes when
// standard output ends while the child runs on; the exit report, last, when the child exits.
struct AcpProcessEvent {
    enum class Kind { StdoutLines, StdoutEnd, Exit };
    Kind kind = Kind::StdoutLines;
    std::string text;
};

// Takes batches of standard output on the output reader's own thread while the reader keeps up,
// sparing the hand-over to another thread and its wake-up. When more output is already waiting
// the batch goes through the event channel instead, so reading and routing overlap; batches
// stay in order because the reader routes itself only once every handed-over batch is done.
class StdoutSink {
public:
    virtual ~StdoutSink() = default;
    // No handed-over batch is still waiting to be routed.
    virtual bool ready() const = 0;
    // `lines`: as AcpProcessEvent::text of a StdoutLines event.
    virtual void receive_lines(std::string_view lines) = 0;
    // The next batch goes through the event channel; the receiver reports it routed.
    virtual void handed_over() = 0;
};

// A write to or a stop of the child that failed: the system's process error, or no child running.
class AcpProcessError {
public:
    static AcpProcessError not_running() { return AcpProcessError(std::nullopt); }
    static AcpProcessError from(core::ProcessError cause) { return AcpProcessError(std::move(cause)); }

    // Null when no child was running.
    const core::ProcessError* cause() const noexcept { return cause_ ? &*cause_ : nullptr; }
    // The cause's display text, or "ACP process not running".
    std::string display() const { return cause_ ? cause_->display() : std::string(kProcessNotRunningMessage); }

    static constexpr std::string_view kProcessNotRunningMessage = "ACP process not running";

private:
    explicit AcpProcessError(std::optional<core::ProcessError> cause) : cause_(std::move(cause)) {}

    std::optional<core::ProcessError> cause_;
};

// Text kept from standard error for the exit report: whole lines, no separator, and no further
// line once 4096 bytes are held.
inline constexpr std::size_t kStderrKeepBytes = 4096;

// How long a child whose standard output ended may take to exit before the end of its standard
// output is reported on its own: an exiting child closes its streams an instant before its end
// is seen, and then the exit report says more.
inline constexpr std::chrono::milliseconds kStdoutEndGrace{200};

// Shared by the process object and its reader, which may outlive it.
struct AcpProcessShared {
    core::UniqueFd wake;  // eventfd that ends the reader's waits
    // Kills the child's group while a child is held; the child is reaped only after the group
    // is cleared, so the group id cannot have been reused.
    void kill_group() noexcept;
    void set_group(pid_t group) noexcept;
    bool holds_child() noexcept;

    std::mutex group_mutex;
    pid_t live_group = 0;
};

class AcpProcess {
public:
    explicit AcpProcess(AcpProcessOptions options);
    // Kills the process group and ends the reader.
    ~AcpProcess();
    AcpProcess(const AcpProcess&) = delete;
    AcpProcess& operator=(const AcpProcess&) = delete;

    const std::string& label() const noexcept { return label_; }

    // Launches the child in its own process group with only its three pipes open, and starts the
    // reader of its output streams. Returns the receiving end of their events, or the system's launch error. With a
    // sink, standard output goes to the sink while it is ready and the reader keeps up; the
    // other batches and the exit report come as events.
    core::Result<core::Receiver<AcpProcessEvent>, core::ProcessError> start(std::shared_ptr<StdoutSink> sink = nullptr);

    // Started and not yet stopped (the child may have exited on its own).
    bool running() const noexcept { return shared_->holds_child(); }

    // The child's process id, 0 before start.
    std::uint32_t pid() const noexcept { return pid_.load(std::memory_order_acquire); }

    // Writes one whole frame to the child's standard input under the process lock, so frames
    // never interleave. Fails with the system's error, or "ACP process not running".
    core::Result<void, AcpProcessError> write_frame(std::string_view bytes);

    // Closes standard input, then ends the whole process group and reaps the child. A never
    // started or already stopped process succeeds at once.
    core::Result<void, AcpProcessError> stop();

private:
    void stop_reader() noexcept;

    const std::string label_;
    std::mutex mutex_;  // the process lock
    AcpProcessOptions options_;
    std::optional<core::ChildProcess> child_;
    std::atomic<std::uint32_t> pid_{0};
    std::shared_ptr<AcpProcessShared> shared_;
    std::jthread reader_;
};

}  // namespace talvaro::agent_client
