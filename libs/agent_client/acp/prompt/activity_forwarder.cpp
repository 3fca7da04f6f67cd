/*
 * Passes chunks to the sender one at a time and counts them on the way: forward() samples whether
 * the consumer still reads, records the chunk under that answer, then moves it on. The counts sit
 * behind a mutex of their own, so tally() and log() can read them from another thread while
 * forward() runs. activity_channel() makes the two ends.
 */
#include "agent_client/acp/prompt/activity_forwarder.hpp"

#include "agent_client/acp/prompt/detail/activity_updates.hpp"
#include "core/json_object.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::agent_client {

namespace {

std::uint64_t activity_elapsed_ms(std::chrono::steady_clock::time_point start)
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

void ActivityDiagnostics::record(const ActivityChunkFromAgent& chunk, bool forwarded,
                                 std::chrono::steady_clock::time_point start)
{
    std::lock_guard lock(mutex_);
    if (const auto* thought = chunk.thought()) {
        tally_.thought_chunks += 1;
        tally_.thought_characters += tool_details::character_count(thought->text);
    } else {
        tally_.tool_updates += 1;
    }
    (forwarded ? tally_.forwarded_chunks : tally_.discarded_chunks) += 1;
    // An optional rather than a zero marks "not yet", because 0 ms is a valid first time; later
    // chunks leave it alone.
    if (!tally_.first_activity_ms)
        tally_.first_activity_ms = activity_elapsed_ms(start);
}

ActivityTally ActivityDiagnostics::tally() const
{
    std::lock_guard lock(mutex_);
    return tally_;
}

void ActivityDiagnostics::log(logging::MainLog& log, std::string_view session_id,
                              std::chrono::steady_clock::time_point start) const
{
    // Works on a copy, so the mutex is free again before the JSON is built and logged.
    const auto tally = this->tally();
    const auto meta = core::json_object(
        "subsystem", "acp", "agentSessionId", session_id, "elapsedMs", activity_elapsed_ms(start), "firstActivityMs",
        tally.first_activity_ms ? nlohmann::json(*tally.first_activity_ms) : nlohmann::json(), "thoughtChunks",
        tally.thought_chunks, "thoughtCharacters", tally.thought_characters, "toolUpdates", tally.tool_updates,
        "forwardedChunks", tally.forwarded_chunks, "discardedChunks", tally.discarded_chunks);
    log.debug("acp:activity:summary", meta);
}

ActivityForwarder::ActivityForwarder(std::chrono::steady_clock::time_point start, std::optional<ActivitySender> sender)
    : start_(start), sender_(std::move(sender))
{
}

void ActivityForwarder::forward(std::vector<ActivityChunkFromAgent> chunks)
{
    if (!sender_)
        return;
    for (auto& chunk : chunks) {
        const bool forwarded = !sender_->is_closed();
        // Recorded before the send because the send moves the chunk away. A closed channel still
        // gets the send: ActivitySender::send() also raises the tool call flag.
        diagnostics_.record(chunk, forwarded, start_);
        sender_->send(std::move(chunk));
    }
}

namespace activity_channel {

std::pair<ActivitySender, ActivityStream> activity_channel(const domain::AgentType& agent_type)
{
    auto [sender, receiver] = core::unbounded_channel<ActivityChunkFromAgent>();
    if (!agent_type.product) {
        // Closed by hand so that the sender's is_closed() answers true from the start, which is
        // what forward() goes by.
        receiver.close();
        return {std::move(sender), ActivityStream()};
    }
    return {std::move(sender), ActivityStream::from_receiver(std::move(receiver))};
}

}  // namespace activity_channel

}  // namespace talvaro::agent_client
