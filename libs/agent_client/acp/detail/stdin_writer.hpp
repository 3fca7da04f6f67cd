#pragma once

// The writer of an agent's standard input. Frames go out whole and in order, yet no caller waits
// on an agent that does not read longer than it chose to: a frame that cannot go out at once
// is finished by the writer's own thread while its caller waits up to its deadline, or not at all.

#include "agent_client/acp/acp_process.hpp"
#include "core/file.hpp"
#include "core/process.hpp"
#include "core/result.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

namespace talvaro::agent_client {

class StdinWriter {
public:
    using Deadline = std::chrono::steady_clock::time_point;
    // Queued behind what is already waiting, and not waited for.
    static constexpr Deadline kNoWait = Deadline::min();
    static_assert(std::is_same_v<Deadline, WriteDeadline> && kNoWait == kWriteNoWait);

    enum class Failure { Closed, TimedOut, Broken };
    struct WriteError {
        Failure failure = Failure::Closed;
        std::optional<core::ProcessError> cause;  // set when Broken
    };

    // `program` names the child in error texts.
    StdinWriter(core::UniqueFd input, std::string program);
    // Closes the input and joins the writer's thread.
    ~StdinWriter();
    StdinWriter(const StdinWriter&) = delete;
    StdinWriter& operator=(const StdinWriter&) = delete;

    // Writes `frame` after every frame before it. Waits until it is written, or until `deadline`:
    // a frame not yet begun is then withdrawn, a frame begun is finished later, so the stream
    // stays whole; either way TimedOut. kNoWait returns once the frame is queued.
    core::Result<void, WriteError> write(std::string_view frame, Deadline deadline);

    // The child sees the end of its input; queued frames and their waiters fail as Closed.
    void close() noexcept;

private:
    struct Frame {
        std::string bytes;
        std::size_t written = 0;
        bool done = false;
        std::optional<WriteError> error;
    };

    void run();
    // Under the lock: one non-blocking write of the front frame. False when the pipe is full.
    bool write_front_locked();
    void fail_queued_locked(const WriteError& error);
    void wake_writer() noexcept;

    const std::string program_;
    std::mutex mutex_;
    std::condition_variable done_;
    core::UniqueFd input_;  // non-blocking; absent once closed
    core::UniqueFd wake_;  // eventfd of the writer's thread
    std::deque<std::shared_ptr<Frame>> queue_;
    std::optional<core::ProcessError> broken_;
    bool closed_ = false;
    std::jthread thread_;  // started when a frame first has to wait
};

}  // namespace talvaro::agent_client
