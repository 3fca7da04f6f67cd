#pragma once

// The one agent child process of a connection: launch, the reader of its output streams (which
// also watches for the child's end), the writer of its input, and the process half of stopping.
// Writes to the child go through write_frame only.

#include "agent_client/acp/json_rpc/connection_settings.hpp"
#include "core/channel.hpp"
#include "core/file.hpp"
#include "core/process.hpp"
#include "core/result.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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
    // Runs once, after the started child has been reaped (on stop, or when the process object
    // goes), or when no child comes of it (its start failed, or it goes never started), outside
    // the process lock: it releases what the launch prepared for this one process.
    std::function<void()> after_exit = {};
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
// While kStdoutBacklogBytes of handed-over batches wait to be routed the reader leaves standard
// output in the pipe, so that a flood waits there and not in our memory.
//
// The reader holds its sink weakly and locks it for one batch at a time, so a sink may lead back
// to the process it reads (a connection's router owns the process through its transport): once
// the sink's owner lets it go, the output goes on as without a sink.
class StdoutSink {
public:
    // Wakes a reader held back by the backlog: with the sink gone it reads on.
    virtual ~StdoutSink();
    // No handed-over batch is still waiting to be routed.
    virtual bool ready() const = 0;
    // `lines`: as AcpProcessEvent::text of a StdoutLines event.
    virtual void receive_lines(std::string_view lines) = 0;
    // The next batch goes through the event channel; the receiver reports it routed.
    virtual void handed_over() = 0;

    // The receiver has routed (or dropped) a handed-over batch of `bytes`.
    void routed(std::size_t bytes) noexcept;

    // The reader's side of the backlog.
    void add_backlog(std::size_t bytes) noexcept;
    // True when the reader should leave standard output alone for now: the backlog is at the bound.
    // The reader then waits for backlog_wake() to become readable, which it does once half the
    // backlog has been routed or the sink goes. The reader waits on a descriptor of its own for
    // it, so that the sink can go while it waits.
    bool hold_reading() noexcept;
    int backlog_wake() const noexcept { return wake_.get(); }

protected:
    StdoutSink();

private:
    std::atomic<std::size_t> backlog_{0};
    std::atomic<bool> reader_held_{false};
    core::UniqueFd wake_;  // eventfd
};

// Handed-over standard output past which the reader stops reading it until the backlog is routed.
inline constexpr std::size_t kStdoutBacklogBytes = 256 * 1024;

// A write to or a stop of the child that failed: the system's process error, no child running,
// or a frame that could not be written by its deadline.
class AcpProcessError {
public:
    static AcpProcessError not_running() { return AcpProcessError(std::nullopt, false); }
    static AcpProcessError timed_out() { return AcpProcessError(std::nullopt, true); }
    static AcpProcessError from(core::ProcessError cause) { return AcpProcessError(std::move(cause), false); }

    // Null when no child was running or the write ran out of time.
    const core::ProcessError* cause() const noexcept { return cause_ ? &*cause_ : nullptr; }
    bool is_timeout() const noexcept { return timed_out_; }
    // The cause's display text, "ACP process not running" or "ACP write timed out".
    std::string display() const
    {
        if (cause_)
            return cause_->display();
        return std::string(timed_out_ ? kWriteTimedOutMessage : kProcessNotRunningMessage);
    }

    static constexpr std::string_view kProcessNotRunningMessage = "ACP process not running";
    static constexpr std::string_view kWriteTimedOutMessage = "ACP write timed out";

private:
    AcpProcessError(std::optional<core::ProcessError> cause, bool timed_out)
        : cause_(std::move(cause)), timed_out_(timed_out)
    {
    }

    std::optional<core::ProcessError> cause_;
    bool timed_out_ = false;
};

class StdinWriter;

// How long a writer waits for its frame to reach the child's input.
using WriteDeadline = std::chrono::steady_clock::time_point;
// The frame is queued behind those before it and not waited for.
inline constexpr WriteDeadline kWriteNoWait = WriteDeadline::min();

// Text kept from standard error for the exit report: whole lines, no separator, and no further
// line once 4096 bytes are held.
inline constexpr std::size_t kStderrKeepBytes = 4096;
// Of any one line no more is kept than this, so one endless line cannot take the memory.
inline constexpr std::size_t kStderrLineKeepBytes = 64 * 1024;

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
    // `max_line_bytes`: the longest line of standard output held; a longer one counts as one
    // invalid line (an empty one) and is dropped as it streams in.
    explicit AcpProcess(AcpProcessOptions options, std::size_t max_line_bytes = kMaxStdoutLineBytes);
    // Kills the process group and ends the reader.
    ~AcpProcess();
    AcpProcess(const AcpProcess&) = delete;
    AcpProcess& operator=(const AcpProcess&) = delete;

    const std::string& label() const noexcept { return label_; }

    // Launches the child in its own process group with only its three pipes open, and starts the
    // reader of its output streams. Returns the receiving end of their events, or the system's launch error. With a
    // sink, standard output goes to the sink while it is ready and the reader keeps up; the
    // other batches and the exit report come as events. The caller keeps the sink: the reader
    // holds it weakly.
    core::Result<core::Receiver<AcpProcessEvent>, core::ProcessError> start(std::weak_ptr<StdoutSink> sink = {});

    // Started and not yet stopped (the child may have exited on its own).
    bool running() const noexcept { return shared_->holds_child(); }

    // The child's process id, 0 before start.
    std::uint32_t pid() const noexcept { return pid_.load(std::memory_order_acquire); }

    // Writes one whole frame to the child's standard input after every frame before it, so
    // frames never interleave. Waits for it up to `deadline` (kWriteNoWait: only queues it); a
    // frame still unwritten then fails as timed out. Fails with the system's error, or "ACP
    // process not running". Never waits on the process lock behind another frame.
    core::Result<void, AcpProcessError> write_frame(std::string_view bytes,
                                                    WriteDeadline deadline = WriteDeadline::max());

    // Closes standard input (freeing every waiting writer), then ends the whole process group
    // and reaps the child. A never started or already stopped process succeeds at once.
    core::Result<void, AcpProcessError> stop();

private:
    void stop_reader() noexcept;
    core::Result<void, AcpProcessError> stop_child();
    // Under the process lock; `unstarted` gets the exit hook when no child could be started.
    core::Result<core::Receiver<AcpProcessEvent>, core::ProcessError> start_child(std::weak_ptr<StdoutSink> sink,
                                                                                  std::function<void()>& unstarted);
    // The exit hook, or nothing once taken; taken under the process lock.
    std::function<void()> take_after_exit() noexcept;

    const std::string label_;
    const std::size_t max_line_bytes_;
    std::mutex mutex_;  // the process lock
    AcpProcessOptions options_;
    std::optional<core::ChildProcess> child_;
    std::shared_ptr<StdinWriter> writer_;  // shared with writers for the length of their write
    std::atomic<std::uint32_t> pid_{0};
    std::shared_ptr<AcpProcessShared> shared_;
    std::jthread reader_;
};

}  // namespace talvaro::agent_client
