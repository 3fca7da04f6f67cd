#pragma once

// Hands a prompt's activity chunks to its consumer and keeps the tally that is logged when the
// prompt ends.

#include "agent_client/agent_client.hpp"
#include "core/channel.hpp"
#include "domain/agents/agent_types.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace talvaro::logging {
class MainLog;
}

namespace talvaro::agent_client {

// The sending end of an operation's activity channel. Every copy sees whether the consumer
// still reads; a copy made with `noting_tool_calls` also tells its maker that a tool call came
// through, read or not.
class ActivitySender {
public:
    ActivitySender(core::Sender<ActivityChunkFromAgent> sender) noexcept : sender_(std::move(sender)) {}

    ActivitySender noting_tool_calls(std::shared_ptr<std::atomic<bool>> noted) const
    {
        ActivitySender copy(*this);
        copy.tool_called_ = std::move(noted);
        return copy;
    }

    bool is_closed() const noexcept { return sender_.is_closed(); }
    // Never waits; a chunk nobody reads any more is dropped.
    void send(ActivityChunkFromAgent chunk) const
    {
        if (tool_called_ && chunk.tool_call())
            tool_called_->store(true, std::memory_order_release);
        core::discard(sender_.try_send(std::move(chunk)));
    }

private:
    core::Sender<ActivityChunkFromAgent> sender_;
    std::shared_ptr<std::atomic<bool>> tool_called_;
};

struct ActivityTally {
    std::optional<std::uint64_t> first_activity_ms;
    std::uint64_t thought_chunks = 0;
    std::uint64_t thought_characters = 0;
    std::uint64_t tool_updates = 0;
    std::uint64_t forwarded_chunks = 0;
    std::uint64_t discarded_chunks = 0;
};

class ActivityDiagnostics {
public:
    void record(const ActivityChunkFromAgent& chunk, bool forwarded, std::chrono::steady_clock::time_point start);
    // The debug entry "acp:activity:summary".
    void log(logging::MainLog& log, std::string_view session_id, std::chrono::steady_clock::time_point start) const;
    ActivityTally tally() const;

private:
    mutable std::mutex mutex_;
    ActivityTally tally_;
};

class ActivityForwarder {
public:
    ActivityForwarder(std::chrono::steady_clock::time_point start, std::optional<ActivitySender> sender);

    bool has_sender() const noexcept { return sender_.has_value(); }
    // Counts and sends each chunk in order; never waits. Without a sender nothing is counted.
    void forward(std::vector<ActivityChunkFromAgent> chunks);
    // Releases the sender: once it was the last, the activity stream ends after what was sent.
    void release_sender() noexcept { sender_.reset(); }

    std::chrono::steady_clock::time_point start() const noexcept { return start_; }
    const ActivityDiagnostics& diagnostics() const noexcept { return diagnostics_; }

private:
    std::chrono::steady_clock::time_point start_;
    ActivityDiagnostics diagnostics_;
    std::optional<ActivitySender> sender_;
};

namespace activity_channel {

// For an agent type without a product the stream ends at once and every chunk counts as
// discarded.
std::pair<ActivitySender, ActivityStream> activity_channel(const domain::AgentType& agent_type);

}  // namespace activity_channel

}  // namespace talvaro::agent_client
