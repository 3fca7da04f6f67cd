#pragma once

// The measurement of a member's setup prompt: when the reply's updates arrived, how many and how
// large, written as the formation timing lines of the main log.

#include "agent_client/agent_client.hpp"
#include "core/result.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::agents {

// Who a timing line is about; written into every line.
struct SetupPromptContext {
    std::string meeting_id;
    std::string meeting_member_id;
    std::string agent_provider;
    std::optional<std::string> agent_product_name;  // left out of the line when absent
    std::uint32_t recall_entry_count = 0;
};

// Wall-clock milliseconds since the Unix epoch.
struct SetupPromptProgress {
    std::uint64_t started_at = 0;
    std::optional<std::uint64_t> first_update_at;
    std::optional<std::uint64_t> last_update_at;
    std::optional<std::uint64_t> largest_gap;
    std::uint64_t response_character_count = 0;
    std::uint32_t response_update_count = 0;
};

using WallClockMs = std::function<std::uint64_t()>;

// Code points of UTF-8 text (a character outside the Basic Multilingual Plane counts once).
std::uint64_t character_count(std::string_view text);

// {"subsystem": "formation", and the context's fields}.
nlohmann::json context_meta(const SetupPromptContext& context);
void log_start(logging::MainLog& log, const SetupPromptContext& context, std::uint64_t prompt_character_count);
// Accounts one reply chunk arriving at `now_ms`; a clock that went back counts as no gap.
void record_update(SetupPromptProgress& progress, std::uint64_t now_ms, std::uint64_t characters);
void log_complete(logging::MainLog& log, const SetupPromptContext& context, std::uint64_t prompt_character_count,
                  const SetupPromptProgress& progress, std::uint64_t now_ms);

// Sends the setup message and reads its reply to the end, however long the stream stays open.
core::Result<void, agent_client::AgentClientError> drain_setup_prompt(agent_client::AgentClient& client,
                                                                      std::string message,
                                                                      const SetupPromptContext& context,
                                                                      const WallClockMs& clock, logging::MainLog& log);

}  // namespace talvaro::agents
