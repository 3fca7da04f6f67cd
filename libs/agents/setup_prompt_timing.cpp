/*
 * Times a setup prompt from sending to the end of its reply. drain_setup_prompt reads the stream,
 * hands each chunk that is not marked done to record_update, and turns the gathered progress into
 * one closing log line. All times come from the clock the caller passes in. If the send or the
 * stream fails, the start line stands without a complete line.
 */
#include "agents/setup_prompt_timing.hpp"

#include <algorithm>

namespace talvaro::agents {

namespace {

// The values are unsigned, so without the comparison 5 - 7 would wrap round to a huge number
// instead of giving 0.
std::uint64_t since(std::uint64_t later, std::uint64_t earlier)
{
    return later > earlier ? later - earlier : 0;
}

// Null means that no update came, which keeps it distinct from 0, an update in the same
// millisecond as the start.
nlohmann::json optional_since(const std::optional<std::uint64_t>& later, std::uint64_t earlier)
{
    if (!later)
        return nullptr;
    return since(*later, earlier);
}

}  // namespace

std::uint64_t character_count(std::string_view text)
{
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "é" is C3 A9: C3 counts,
    // A9 does not, giving 1. A character split between two chunks therefore still adds up to one.
    return static_cast<std::uint64_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

nlohmann::json context_meta(const SetupPromptContext& context)
{
    nlohmann::json meta = {
        {"subsystem", "formation"},
        {"meetingId", context.meeting_id},
        {"meetingMemberId", context.meeting_member_id},
        {"agentProvider", context.agent_provider},
        {"recallEntryCount", context.recall_entry_count},
    };
    if (context.agent_product_name)
        meta["agentProductName"] = *context.agent_product_name;
    return meta;
}

void log_start(logging::MainLog& log, const SetupPromptContext& context, std::uint64_t prompt_character_count)
{
    auto meta = context_meta(context);
    meta["promptCharacterCount"] = prompt_character_count;
    log.info("formation:member:setup-prompt:start", meta);
}

void record_update(SetupPromptProgress& progress, std::uint64_t now_ms, std::uint64_t characters)
{
    if (!progress.first_update_at)
        progress.first_update_at = now_ms;
    // A gap needs two updates, so a single one leaves largest_gap empty. Updates at 100, 130 and
    // 190 give gaps of 30 and 60, and 60 is kept. last_update_at must be overwritten only
    // afterwards, or each gap would be 0.
    if (progress.last_update_at) {
        const std::uint64_t gap = since(now_ms, *progress.last_update_at);
        progress.largest_gap = progress.largest_gap ? std::max(*progress.largest_gap, gap) : gap;
    }
    progress.last_update_at = now_ms;
    progress.response_update_count += 1;
    progress.response_character_count += characters;
}

void log_complete(logging::MainLog& log, const SetupPromptContext& context, std::uint64_t prompt_character_count,
                  const SetupPromptProgress& progress, std::uint64_t now_ms)
{
    auto meta = context_meta(context);
    meta["promptCharacterCount"] = prompt_character_count;
    meta["responseUpdateCount"] = progress.response_update_count;
    meta["responseCharacterCount"] = progress.response_character_count;
    // With a start at 100, updates at 150 and 400 and completion at 420, the line holds first 50,
    // last 300, largest gap 250, completion 320 and finalization 20.
    meta["firstUpdateMs"] = optional_since(progress.first_update_at, progress.started_at);
    meta["lastUpdateMs"] = optional_since(progress.last_update_at, progress.started_at);
    meta["maxInterUpdateGapMs"] =
        progress.largest_gap ? nlohmann::json(*progress.largest_gap) : nlohmann::json(nullptr);
    meta["completionMs"] = since(now_ms, progress.started_at);
    meta["finalizationGapMs"] =
        progress.last_update_at ? nlohmann::json(since(now_ms, *progress.last_update_at)) : nlohmann::json(nullptr);
    log.info("formation:member:setup-prompt:complete", meta);
}

core::Result<void, agent_client::AgentClientError> drain_setup_prompt(agent_client::AgentClient& client,
                                                                      std::string message,
                                                                      const SetupPromptContext& context,
                                                                      const WallClockMs& clock, logging::MainLog& log)
{
    SetupPromptProgress progress;
    // Read before the send, so firstUpdateMs includes the time send() itself takes.
    progress.started_at = clock();
    const std::uint64_t prompt_characters = character_count(message);
    log_start(log, context, prompt_characters);
    auto streams = TRY(client.send(std::move(message)));
    auto reply = std::move(streams.first);
    {
        // Nobody here reads the setup reply's activity; dropping its stream tells the feeder so.
        auto activity = std::move(streams.second);
    }
    // The stream's end finishes the loop, not the done chunk, which is merely left out of the
    // counts.
    while (auto item = reply.next()) {
        if (!item->has_value())
            return std::unexpected(std::move(item->error()));
        const auto& chunk = **item;
        if (!chunk.done)
            record_update(progress, clock(), character_count(chunk.delta));
    }
    log_complete(log, context, prompt_characters, progress, clock());
    return {};
}

}  // namespace talvaro::agents
