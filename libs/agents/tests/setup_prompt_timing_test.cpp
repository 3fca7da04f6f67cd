/*
 * Checks how drain_setup_prompt sends the setup prompt, reads the reply to its end and logs one
 * line at the start and one with counts and times on completion. The clock is passed in as a
 * function, so the tests script its readings and expect exact figures: one reading at the start,
 * one for each counted chunk and one at the end. An error item in the reply is given back as the
 * result, and the completion line is then not written.
 */
#include "agent_client/testing/scripted_agent_client.hpp"
#include "agents/setup_prompt_timing.hpp"
#include "logging/testing/capturing_main_log.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace talvaro::agents {
namespace {

using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;
using namespace agent_client::testing;  // the scripted client, its script and its replies
using nlohmann::json;

SetupPromptContext context(std::optional<std::string> product = "claude-code")
{
    return SetupPromptContext{"m1", "m1-member-1", "anthropic", std::move(product), 2};
}

// A clock that gives the listed readings in turn.
WallClockMs readings(std::deque<std::uint64_t> values)
{
    // Mutable because a call uses up a reading. The last one is never removed, so the clock can be
    // asked more often than there are values; the list must not be empty, as front() needs an
    // element.
    return [values = std::move(values)]() mutable {
        const auto value = values.front();
        if (values.size() > 1)
            values.pop_front();
        return value;
    };
}

// Runs a drain that is expected to succeed and gives the fields of its completion line. The start
// line is checked here too, so each caller covers it.
json drain(AgentScript script, std::deque<std::uint64_t> clock, const std::string& message = "Hello")
{
    logging::CapturingMainLog log;
    ScriptedAgentClient client(domain::AgentType{}, std::move(script));
    auto drained = drain_setup_prompt(client, message, context(), readings(std::move(clock)), log);
    EXPECT_TRUE(drained.has_value());
    EXPECT_EQ(log.find("formation:member:setup-prompt:start")->meta["promptCharacterCount"], character_count(message));
    return log.find("formation:member:setup-prompt:complete")->meta;
}

TEST(SetupPromptTiming, ContextMetaCarriesTheContextAndLeavesAnAbsentProductOut)
{
    EXPECT_EQ(context_meta(context()),
              (json{{"subsystem", "formation"},
                    {"meetingId", "m1"},
                    {"meetingMemberId", "m1-member-1"},
                    {"agentProvider", "anthropic"},
                    {"agentProductName", "claude-code"},
                    {"recallEntryCount", 2}}));
    // An absent product drops the key altogether, unlike the times of the completion line, which
    // stay in as null when there is nothing to measure.
    EXPECT_FALSE(context_meta(context(std::nullopt)).contains("agentProductName"));
}

TEST(SetupPromptTiming, CharactersAreCodePoints)
{
    EXPECT_EQ(character_count(""), 0u);
    EXPECT_EQ(character_count("abc"), 3u);
    // Five bytes but three characters: each accented letter takes two bytes in UTF-8.
    EXPECT_EQ(character_count("\xC3\xA9t\xC3\xA9"), 3u);
    EXPECT_EQ(character_count("\xF0\x9F\x98\x80!"), 2u);  // outside the Basic Multilingual Plane: one
}

TEST(SetupPromptTiming, AReplyWithoutCountedChunksHasNullTimes)
{
    AgentScript script;
    script.replies = {ScriptedReply{}};
    // No chunk takes a reading, so 100 is the start and 150 the end: completion is 50, and the
    // times that need an update are null. The prompt "Hello" counts 5.
    EXPECT_EQ(drain(script, {100, 150}),
              (json{{"subsystem", "formation"},
                    {"meetingId", "m1"},
                    {"meetingMemberId", "m1-member-1"},
                    {"agentProvider", "anthropic"},
                    {"agentProductName", "claude-code"},
                    {"recallEntryCount", 2},
                    {"promptCharacterCount", 5},
                    {"responseUpdateCount", 0},
                    {"responseCharacterCount", 0},
                    {"firstUpdateMs", nullptr},
                    {"lastUpdateMs", nullptr},
                    {"maxInterUpdateGapMs", nullptr},
                    {"completionMs", 50},
                    {"finalizationGapMs", nullptr}}));
}

TEST(SetupPromptTiming, OneChunkHasEqualFirstAndLastUpdateAndNoGap)
{
    AgentScript script;
    script.replies = {ScriptedReply{.steps = {chunk_step("\xF0\x9F\x98\x80ok")}}};
    // Start 100, chunk 130, end 190: the update comes after 30, completion after 90, and 60 pass
    // between the last chunk and the end.
    const auto meta = drain(script, {100, 130, 190});
    EXPECT_EQ(meta["responseUpdateCount"], 1);
    // The four-byte emoji counts as one character, and "ok" adds two.
    EXPECT_EQ(meta["responseCharacterCount"], 3);
    EXPECT_EQ(meta["firstUpdateMs"], 30);
    EXPECT_EQ(meta["lastUpdateMs"], 30);
    // A gap needs two updates, so with one it is null rather than 0.
    EXPECT_EQ(meta["maxInterUpdateGapMs"], nullptr);
    EXPECT_EQ(meta["completionMs"], 90);
    EXPECT_EQ(meta["finalizationGapMs"], 60);
}

TEST(SetupPromptTiming, GapsAreMeasuredAndAClockThatStepsBackGivesZero)
{
    AgentScript script;
    script.replies = {ScriptedReply{.steps = {chunk_step("a"), chunk_step("bb"), chunk_step("ccc")}}};
    // started 100; updates at 110, 105 (back), 140; end 120 (back again).
    const auto meta = drain(script, {100, 110, 105, 140, 120});
    EXPECT_EQ(meta["responseUpdateCount"], 3);
    EXPECT_EQ(meta["responseCharacterCount"], 6);
    EXPECT_EQ(meta["firstUpdateMs"], 10);
    EXPECT_EQ(meta["lastUpdateMs"], 40);
    // From 110 back to 105 counts as 0, and from 105 to 140 is 35. The gap is taken from the
    // reading just before; from the highest so far, 110, it would be 30.
    EXPECT_EQ(meta["maxInterUpdateGapMs"], 35);
    EXPECT_EQ(meta["completionMs"], 20);
    // The end at 120 lies before the last update at 140. The readings are unsigned, so a plain
    // subtraction would wrap to a huge number; the result is held at 0.
    EXPECT_EQ(meta["finalizationGapMs"], 0);
}

TEST(SetupPromptTiming, AnErrorItemEndsTheDrainWithoutTheCompletionLine)
{
    logging::CapturingMainLog log;
    AgentScript script;
    script.replies = {
        ScriptedReply{.steps = {error_step(AgentClientError(AgentClientErrorCode::StreamFailure, "broken"))}}};
    ScriptedAgentClient client(domain::AgentType{}, script);
    // One reading is enough however often the clock is asked, since the last value repeats.
    auto drained = drain_setup_prompt(client, "x", context(), readings({1}), log);
    ASSERT_FALSE(drained);
    EXPECT_EQ(drained.error().message(), "broken");
    // The start line is written even though the reply breaks off, so in a log a start without its
    // completion marks a setup that failed.
    EXPECT_TRUE(log.contains("formation:member:setup-prompt:start"));
    EXPECT_FALSE(log.contains("formation:member:setup-prompt:complete"));
}

TEST(SetupPromptTiming, AFailedSendEndsTheDrainWithItsError)
{
    logging::CapturingMainLog log;
    AgentScript script;
    // Here send itself fails, so there is no reply to read, and its error has to come back with
    // its code intact.
    script.replies = {ScriptedReply{.send_error = AgentClientError(AgentClientErrorCode::Busy, "busy")}};
    ScriptedAgentClient client(domain::AgentType{}, script);
    auto drained = drain_setup_prompt(client, "x", context(), readings({1}), log);
    ASSERT_FALSE(drained);
    EXPECT_EQ(drained.error().code(), AgentClientErrorCode::Busy);
}

}  // namespace
}  // namespace talvaro::agents
