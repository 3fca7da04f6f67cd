/*
 * Feeds session updates to the prompt diagnostics and checks the metadata they add up to. An
 * observation is started for one session, updates arrive through receive, and the observation
 * reports the number of updates, the open tool calls and the kind and time of the last update.
 * Updates count while the observation for their session is alive.
 */
#include "agent_client/acp/json_rpc/detail/prompt_diagnostics.hpp"

#include <gtest/gtest.h>

namespace talvaro::agent_client {
namespace {

nlohmann::json update(std::string_view session, nlohmann::json body)
{
    return {{"sessionId", session}, {"update", std::move(body)}};
}

// One update and the state expected right after it. The numbers accumulate over the steps of a
// case, so the order of steps matters.
struct Step {
    nlohmann::json params;
    std::size_t pending_tools;
    std::string_view last_type;
    std::uint64_t count;
};

TEST(PromptDiagnostics, CountsUpdatesAndOpenToolCalls)
{
    // In the second case "a" opens without a status and counts as pending. The update for "b" has
    // no status and opens nothing, and "c" fails without having been open, so the count stays at
    // 1. A missing or non-text kind still raises the update count, as "other".
    const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
        {"tool call through its statuses",
         {{update("s", {{"sessionUpdate", "tool_call"}, {"toolCallId", "t"}, {"status", "pending"}}), 1, "tool_call",
           1},
          {update("s", {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "t"}, {"status", "in_progress"}}), 1,
           "tool_call_update", 2},
          {update("s", {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "t"}, {"status", "completed"}}), 0,
           "tool_call_update", 3}}},
        {"tool call without status is pending, update without status adds nothing",
         {{update("s", {{"sessionUpdate", "tool_call"}, {"toolCallId", "a"}}), 1, "tool_call", 1},
          {update("s", {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "b"}}), 1, "tool_call_update", 2},
          {update("s", {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c"}, {"status", "failed"}}), 1,
           "tool_call_update", 3}}},
        {"unknown kinds count as other",
         {{update("s", {{"sessionUpdate", "usage_update"}}), 0, "other", 1},
          {update("s", {{"sessionUpdate", 5}}), 0, "other", 2},
          {{{"sessionId", "s"}}, 0, "other", 3},
          {update("s", {{"sessionUpdate", "plan"}}), 0, "plan", 4}}},
        {"other sessions and bad session ids are ignored",
         {{update("other", {{"sessionUpdate", "plan"}}), 0, "", 0},
          {{{"sessionId", 1}, {"update", {{"sessionUpdate", "plan"}}}}, 0, "", 0}}},
    };
    for (const auto& [name, steps] : cases) {
        SCOPED_TRACE(name);
        auto diagnostics = PromptDiagnostics::create();
        auto observation = diagnostics->start("s");
        for (const auto& step : steps) {
            diagnostics->receive(step.params);
            const auto meta = observation.metadata();
            EXPECT_EQ(meta["pendingToolCount"], step.pending_tools);
            EXPECT_EQ(meta["updateCount"], step.count);
            // A count of zero means that nothing was accepted yet, so the last-update fields must
            // be null and the step's type is not compared.
            if (step.count == 0) {
                EXPECT_TRUE(meta["lastUpdateType"].is_null());
                EXPECT_TRUE(meta["lastUpdateAgeMs"].is_null());
                EXPECT_TRUE(meta["lastUpdateAtUnixMs"].is_null());
            } else {
                EXPECT_EQ(meta["lastUpdateType"], step.last_type);
                EXPECT_TRUE(meta["lastUpdateAgeMs"].is_number_unsigned());
                EXPECT_TRUE(meta["lastUpdateAtUnixMs"].is_number_unsigned());
            }
        }
    }
}

TEST(PromptDiagnostics, FreshRecordAndEndOfObservation)
{
    auto diagnostics = PromptDiagnostics::create();
    {
        auto observation = diagnostics->start("s");
        EXPECT_EQ(
            observation.metadata().dump(),
            R"({"lastUpdateAgeMs":null,"lastUpdateAtUnixMs":null,"lastUpdateType":null,"pendingToolCount":0,"updateCount":0})");
    }
    // The inner scope has ended the observation, so this update leaves no record and the lookup
    // yields an empty object, unlike the fresh record above with its null and zero fields.
    diagnostics->receive(update("s", {{"sessionUpdate", "plan"}}));
    EXPECT_EQ(diagnostics->metadata("s"), nlohmann::json::object());
}

}  // namespace
}  // namespace talvaro::agent_client
