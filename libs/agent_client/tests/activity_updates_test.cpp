/*
 * Traces an agent's activity from raw updates to the stream a consumer reads. Helper functions
 * pick a short input and output text for a tool call; an accumulator merges the partial updates of
 * each call and queues a chunk when something visible changed; a forwarder sends the chunks on and
 * keeps a tally for the log. The sender must be released before the reading side sees the end of
 * its stream.
 */
#include "agent_client/acp/prompt/activity_forwarder.hpp"
#include "agent_client/acp/prompt/detail/activity_updates.hpp"
#include "logging/testing/capturing_main_log.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace talvaro::agent_client {
namespace {

using nlohmann::json;
using ToolCall = ActivityChunkFromAgent::ToolCall;
using Thought = ActivityChunkFromAgent::Thought;

// Builds the expected chunk for the id t1, which the tool updates in these tests share. The
// defaults match a call titled "Run" of kind "execute", so each test spells out only what differs.
ActivityChunkFromAgent tool(std::string status, std::optional<std::string> input,
                            std::optional<std::string> output = {}, std::string title = "Run",
                            std::string kind = "execute")
{
    return ActivityChunkFromAgent{
        ToolCall{"t1", std::move(title), std::move(kind), std::move(status), std::move(input), std::move(output)}};
}

// Candidates are tried in order and unusable ones are skipped: a blank command gives way to the
// pattern, query comes before url, and the first location serves when there is no raw input. An
// array command keeps only its strings, joined by spaces, and a multi-line command only its first
// line, without the carriage return.
TEST(ToolInput, TakesTheFirstUsableCandidate)
{
    struct Case {
        const char* update;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {R"({"rawInput":{"command":["git","status",3]}})", "git status"},
        {R"({"rawInput":{"command":"make\nmake install"}})", "make"},
        {R"({"rawInput":{"command":"dir\r\nnext"}})", "dir"},
        {R"({"rawInput":{"command":"   ","pattern":"TODO"}})", "TODO"},
        {R"({"rawInput":{"file_path":"a.txt","offset":10,"limit":5}})",
         "a.txt (lines 10\xE2\x80\x93"
         "14)"},
        {R"({"rawInput":{"file_path":"a.txt","offset":10,"limit":0}})", "a.txt (from line 10)"},
        {R"({"rawInput":{"file_path":"a.txt","offset":10}})", "a.txt (from line 10)"},
        {R"({"rawInput":{"file_path":"a.txt","offset":0,"limit":1}})",
         "a.txt (lines 0\xE2\x80\x93"
         "0)"},
        {R"({"rawInput":{"file_path":"a.txt","offset":1.5,"limit":2}})", "a.txt"},
        {R"({"rawInput":{"file_path":"a.txt","offset":-3,"limit":2}})", "a.txt"},
        {R"({"rawInput":{"file_path":"a.txt","offset":18446744073709551615,"limit":3}})",
         "a.txt (lines 18446744073709551615\xE2\x80\x93"
         "18446744073709551615)"},
        {R"({"rawInput":{"target_file":"b.rs"}})", "b.rs"},
        {R"({"rawInput":{"query":"q","url":"u"}})", "q"},
        {R"({"rawInput":{"url":"https://example.test/"}})", "https://example.test/"},
        {R"({"rawInput":{"target_directory":"src"}})", "src"},
        {R"({"rawInput":null,"locations":[{"path":"/x/y"}]})", "/x/y"},
        {R"({"rawInput":{"other":1}})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.update);
        EXPECT_EQ(tool_details::tool_input(json::parse(c.update)), c.expected);
    }
}

TEST(ToolOutput, PrefersContentOnlyOnceTheCallEnded)
{
    const auto running = json::parse(
        R"({"rawInput":{"command":"ls"},"content":[{"type":"content","content":{"type":"text","text":"a"}}]})");
    // While a call with raw input is still running, its content is held back, as the agent may be
    // using it to describe the input; once ended, the same content is the output.
    EXPECT_EQ(tool_details::tool_output(running, false), std::nullopt);
    EXPECT_EQ(tool_details::tool_output(running, true), "a");

    const auto no_input = json::parse(
        R"({"content":[{"type":"content","content":{"type":"text","text":"x"}},{"type":"diff"},{"type":"content","content":{"type":"text","text":"y"}}],"rawOutput":"raw"})");
    // With no raw input the content counts even before the end. Its text entries are joined by
    // newlines, the diff entry is skipped, and rawOutput is not used because content was found.
    EXPECT_EQ(tool_details::tool_output(no_input, false), "x\ny");

    // Without content, rawOutput is used even during the run, and array entries without text are
    // left out. Output made of blanks alone counts as none.
    EXPECT_EQ(tool_details::tool_output(
                  json::parse(R"({"rawInput":{},"rawOutput":[{"text":"1"},{"text":"2"},{"x":3}]})"), false),
              "1\n2");
    EXPECT_EQ(tool_details::tool_output(json::parse(R"({"rawInput":{},"rawOutput":"  "})"), true), std::nullopt);
}

TEST(Shorten, KeepsShortTextsAndCutsLongOnesToTheMaximum)
{
    EXPECT_EQ(tool_details::shorten("abc", 3), "abc");
    const std::string long_text(250, 'x');
    const auto shortened = tool_details::shorten(long_text, 200);
    // The marker is part of the maximum: an ellipsis, a space and "(shortened)" make 13
    // characters, which leaves 200 - 13 = 187 for the text. In bytes the result is 202 long, as
    // the ellipsis takes three.
    EXPECT_EQ(shortened, std::string(187, 'x') + "\xE2\x80\xA6 (shortened)");
    EXPECT_EQ(tool_details::character_count(shortened), 200u);
    // Characters, not bytes: 20 two-byte letters fit a maximum of 20.
    std::string umlauts;
    for (int i = 0; i < 20; ++i)
        umlauts += "\xC3\xA4";
    EXPECT_EQ(tool_details::shorten(umlauts, 20), umlauts);
    // One letter more forces a cut: 7 letters and the 13-character marker make exactly 20.
    EXPECT_EQ(tool_details::character_count(tool_details::shorten(umlauts + "\xC3\xA4", 20)), 20u);
}

TEST(ActivityUpdates, AccumulatesAToolCallAndShowsOnlyChanges)
{
    ActivityUpdates updates;
    updates.receive(json::parse(
        R"({"sessionUpdate":"tool_call","toolCallId":"t1","title":"Run","kind":"execute","status":"pending","rawInput":{"command":["ls","-la",7]}})"));
    const auto completed = json::parse(
        R"({"sessionUpdate":"tool_call_update","toolCallId":"t1","status":"completed","rawOutput":"files"})");
    // This update brings no title, kind or input, so the second chunk must carry them over from
    // the first. Receiving it again changes nothing visible and must queue no third chunk.
    updates.receive(completed);
    updates.receive(completed);
    EXPECT_EQ(updates.take_chunks(),
              (std::vector<ActivityChunkFromAgent>{tool("pending", "ls -la"), tool("completed", "ls -la", "files")}));
}

// A call without a title is held back but not forgotten. When the title comes, one chunk shows the
// status and path gathered so far, with the kind defaulting to "other".
TEST(ActivityUpdates, AToolCallWithoutTitleIsShownOnceItGetsOne)
{
    ActivityUpdates updates;
    updates.receive(json::parse(R"({"sessionUpdate":"tool_call","toolCallId":"t1","rawInput":{"path":"p"}})"));
    updates.receive(json::parse(R"({"sessionUpdate":"tool_call_update","toolCallId":"t1","status":"in_progress"})"));
    EXPECT_TRUE(updates.take_chunks().empty());
    updates.receive(json::parse(R"({"sessionUpdate":"tool_call_update","toolCallId":"t1","title":"Look"})"));
    EXPECT_EQ(updates.take_chunks(),
              (std::vector<ActivityChunkFromAgent>{tool("in_progress", "p", std::nullopt, "Look", "other")}));
}

// Only the first update is usable. The others have an id, type or text of the wrong kind, an empty
// thought, an unhandled type, or no object at all; each must be passed over without throwing or
// queuing a chunk.
TEST(ActivityUpdates, DefaultsKindAndStatusAndIgnoresMalformedUpdates)
{
    ActivityUpdates updates;
    updates.receive(json::parse(R"({"sessionUpdate":"tool_call","toolCallId":"t1","title":"Run"})"));
    updates.receive(json::parse(R"({"sessionUpdate":"tool_call","toolCallId":5,"title":"Bad id"})"));
    updates.receive(json::parse(R"({"sessionUpdate":5})"));
    updates.receive(json::parse(R"({"sessionUpdate":"plan","entries":[]})"));
    updates.receive(json::parse(R"({"sessionUpdate":"agent_thought_chunk","content":{"text":""}})"));
    updates.receive(json::parse(R"({"sessionUpdate":"agent_thought_chunk","content":{"text":7}})"));
    updates.receive(json());
    EXPECT_EQ(updates.take_chunks(),
              (std::vector<ActivityChunkFromAgent>{tool("pending", std::nullopt, std::nullopt, "Run", "other")}));
}

TEST(ActivityUpdates, ThoughtsStayApartAndStopEndsEverything)
{
    ActivityUpdates updates;
    updates.receive(json::parse(R"({"sessionUpdate":"agent_thought_chunk","content":{"text":"a"}})"));
    updates.receive(json::parse(R"({"sessionUpdate":"agent_thought_chunk","content":{"text":"b"}})"));
    // Consecutive thoughts are not merged; each keeps its own chunk.
    EXPECT_EQ(updates.queued(), 2u);
    // Stopping is final: it empties the queue and refuses what comes later, so the thought "c"
    // leaves no trace.
    updates.stop();
    EXPECT_EQ(updates.queued(), 0u);
    updates.receive(json::parse(R"({"sessionUpdate":"agent_thought_chunk","content":{"text":"c"}})"));
    EXPECT_TRUE(updates.take_chunks().empty());
}

TEST(ActivityChannel, AnAgentWithoutProductGetsAnEndedStreamAndDiscardedChunks)
{
    auto [sender, stream] = activity_channel::activity_channel(domain::AgentType{});
    // Nothing will ever be sent here, so the reader has to find the end at once, even though the
    // sender still exists.
    EXPECT_FALSE(stream.next().has_value());
    ActivityForwarder forwarder(std::chrono::steady_clock::now(), std::move(sender));
    forwarder.forward({ActivityChunkFromAgent{Thought{"h\xC3\xA9llo"}}, tool("pending", std::nullopt)});
    // Discarded chunks are still measured. The thought counts 5 characters although it takes 6
    // bytes, and the time of the first activity is recorded as well.
    const auto tally = forwarder.diagnostics().tally();
    EXPECT_EQ(tally.discarded_chunks, 2u);
    EXPECT_EQ(tally.forwarded_chunks, 0u);
    EXPECT_EQ(tally.thought_characters, 5u);
    EXPECT_EQ(tally.tool_updates, 1u);
    EXPECT_TRUE(tally.first_activity_ms.has_value());
}

TEST(ActivityForwarder, SendsInOrderCountsAndLogsTheSummary)
{
    domain::AgentType type;
    // A default product is enough: the channel opens because a product is present, whichever one
    // it is.
    type.product = domain::AgentProduct{};
    auto [sender, stream] = activity_channel::activity_channel(type);
    const auto start = std::chrono::steady_clock::now();
    ActivityForwarder forwarder(start, std::move(sender));
    forwarder.forward({ActivityChunkFromAgent{Thought{"one"}}, ActivityChunkFromAgent{Thought{"two"}}});
    // Releasing the sender ends the stream only after the queued chunks, so the reader still gets
    // both thoughts and then the end.
    forwarder.release_sender();
    EXPECT_EQ(stream.next(), (ActivityChunkFromAgent{Thought{"one"}}));
    EXPECT_EQ(stream.next(), (ActivityChunkFromAgent{Thought{"two"}}));
    EXPECT_FALSE(stream.next().has_value());

    logging::CapturingMainLog log;
    forwarder.diagnostics().log(log, "s1", start);
    const auto entry = log.find("acp:activity:summary");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->level, logging::LogLevel::Debug);
    EXPECT_EQ(entry->meta.at("subsystem"), "acp");
    EXPECT_EQ(entry->meta.at("forwardedChunks"), 2);
    // Three characters each from "one" and "two".
    EXPECT_EQ(entry->meta.at("thoughtCharacters"), 6);

    // A forwarder made without a sender is not the same as one whose agent has no product: its
    // chunks are dropped without being counted as discarded.
    ActivityForwarder without(start, std::nullopt);
    without.forward({ActivityChunkFromAgent{Thought{"x"}}});
    EXPECT_EQ(without.diagnostics().tally().discarded_chunks, 0u);
    logging::CapturingMainLog quiet;
    without.diagnostics().log(quiet, "s2", start);
    // Having no activity time is logged as an explicit null. The key must be there, since at()
    // throws for a missing one.
    EXPECT_TRUE(quiet.find("acp:activity:summary")->meta.at("firstActivityMs").is_null());
}

}  // namespace
}  // namespace talvaro::agent_client
