/*
 * Follows an agent's session updates from raw JSON to the code that reads them. Updates are routed
 * by session id to an open stream, which splits them into reply text and activity; a reply reader
 * joins that text with the outcome published on a watch. The tests pin down where message breaks
 * go, when a waiting reader is woken, and what is kept after a stream or its reader is gone. The
 * last test covers a separate helper that remembers tool call locations for permission requests.
 */
#include "agent_client/acp/prompt/detail/acp_stream_queue.hpp"
#include "agent_client/acp/prompt/detail/reply_reader.hpp"
#include "agent_client/acp/prompt/detail/tool_call_locations.hpp"
#include "agent_client/agent_operation.hpp"
#include "core/select.hpp"
#include "core/watch.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvaro::agent_client {
namespace {

using nlohmann::json;

// With no message_id the key is left out altogether, which the separator rules treat differently
// from two equal or two different ids.
json text_update(const std::string& text, std::optional<std::string> message_id = std::nullopt,
                 std::string session = "s1")
{
    json update = {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}};
    if (message_id)
        update["messageId"] = *message_id;
    return {{"sessionId", session}, {"update", update}};
}

json kind_update(const std::string& kind)
{
    return {{"sessionId", "s1"}, {"update", {{"sessionUpdate", kind}, {"toolCallId", "t"}, {"title", "T"}}}};
}

// Feeds all updates before one single take, so the result shows that chunks keep their own
// boundaries and that any separator is part of the later chunk. The done flag stays false because
// the stream by itself never reports the end of a reply.
std::vector<std::string> deltas(const std::vector<json>& updates)
{
    StreamUpdates stream;
    for (const auto& update : updates)
        stream.receive(update);
    std::vector<std::string> out;
    for (auto& chunk : stream.take_reply()) {
        EXPECT_FALSE(chunk.done);
        out.push_back(chunk.delta);
    }
    return out;
}

// A break is topped up to two newlines, counting those already at the end of the earlier text and
// at the start of the later one. "Hello\n" then "World" needs one more and gives "\nWorld";
// "Hello" then "\nWorld" also needs one and gives "\n\nWorld".
TEST(ReplySeparator, PutsABlankLineBetweenAgentMessages)
{
    struct Case {
        const char* name;
        std::vector<json> updates;
        std::vector<std::string> expected;
    };
    // Two ids decide by themselves: different ones make a break, equal ones do not, even around a
    // tool call. If an id is absent, a tool_call in between makes the break, while a
    // tool_call_update does not. A tool call before the first text leaves nothing to separate.
    const Case cases[] = {
        {"different ids", {text_update("Hello", "m1"), text_update("World", "m2")}, {"Hello", "\n\nWorld"}},
        {"first ends in one newline",
         {text_update("Hello\n", "m1"), text_update("World", "m2")},
         {"Hello\n", "\nWorld"}},
        {"first ends in two newlines",
         {text_update("Hello\n\n", "m1"), text_update("World", "m2")},
         {"Hello\n\n", "World"}},
        {"second starts with a newline",
         {text_update("Hello", "m1"), text_update("\nWorld", "m2")},
         {"Hello", "\n\nWorld"}},
        {"no ids, tool call between", {text_update("a"), kind_update("tool_call"), text_update("b")}, {"a", "\n\nb"}},
        {"no ids, tool call update between",
         {text_update("a"), kind_update("tool_call_update"), text_update("b")},
         {"a", "b"}},
        {"equal ids around a tool call",
         {text_update("a", "m"), kind_update("tool_call"), text_update("b", "m")},
         {"a", "b"}},
        {"one id absent, tool call between",
         {text_update("a", "m"), kind_update("tool_call"), text_update("b")},
         {"a", "\n\nb"}},
        {"newline-only chunk fills the break",
         {text_update("a\n", "m1"), text_update("\n", "m1"), text_update("b", "m2")},
         {"a\n", "\n", "b"}},
        {"tool call before any text", {kind_update("tool_call"), text_update("a"), text_update("b")}, {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deltas(c.updates), c.expected);
    }
}

TEST(ReplySeparator, IgnoresChunksWithoutText)
{
    // Neither chunk may count as the latest message. If m2 or m3 were remembered, the final "b"
    // with id m1 would look like a new message and come out as "\n\nb".
    json missing = {{"sessionId", "s1"}, {"update", {{"sessionUpdate", "agent_message_chunk"}, {"messageId", "m2"}}}};
    json number = {
        {"sessionId", "s1"},
        {"update", {{"sessionUpdate", "agent_message_chunk"}, {"messageId", "m3"}, {"content", {{"text", 5}}}}}};
    EXPECT_EQ(deltas({text_update("a", "m1"), missing, number, text_update("b", "m1")}),
              (std::vector<std::string>{"a", "b"}));
}

TEST(ChunkFromUpdate, ReadsOnlyMessageChunks)
{
    auto chunk =
        chunk_from_update(json::parse(R"({"update":{"sessionUpdate":"agent_message_chunk","content":{"text":"x"}}})"));
    ASSERT_TRUE(chunk.has_value());
    // An update without a sessionId still yields a chunk, under the literal id "undefined".
    EXPECT_EQ(chunk->session_id, "undefined");
    EXPECT_EQ(chunk->text, "x");
    EXPECT_FALSE(
        chunk_from_update(json::parse(R"({"sessionId":"s","update":{"sessionUpdate":"agent_thought_chunk"}})")));
}

TEST(AcpStreamQueue, RoutesBySessionAndStopsActivityOnly)
{
    AcpStreamQueue queue;
    // No stream is open for s1 yet, so this text is dropped and must not show up in the reply
    // taken below.
    queue.receive_update(text_update("before open"));
    auto stream = queue.open("s1");
    queue.receive_update(text_update("mine"));
    queue.receive_update(text_update("theirs", std::nullopt, "s2"));
    // A session id that is not a string must be passed over without disturbing the open stream.
    queue.receive_update(json{{"sessionId", 1}, {"update", {}}});
    queue.receive_update(
        json::parse(R"({"sessionId":"s1","update":{"sessionUpdate":"agent_thought_chunk","content":{"text":"t"}}})"));
    // Only the thought counts as activity; the reply text received before it stays in its own
    // queue. The flush also empties the activity queue, so the next thought starts from nothing.
    EXPECT_EQ(queue.flush_activity("s1").size(), 1u);
    queue.receive_update(
        json::parse(R"({"sessionId":"s1","update":{"sessionUpdate":"agent_thought_chunk","content":{"text":"u"}}})"));
    // Stopping discards the queued thought "u" and refuses the later "v", yet reply text goes on
    // arriving: " still" is delivered.
    queue.stop_activity("s1");
    queue.receive_update(
        json::parse(R"({"sessionId":"s1","update":{"sessionUpdate":"agent_thought_chunk","content":{"text":"v"}}})"));
    queue.receive_update(text_update(" still"));
    EXPECT_TRUE(queue.flush_activity("s1").empty());
    const auto reply = stream->take_reply();
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0].delta, "mine");
    EXPECT_EQ(reply[1].delta, " still");

    // Opening the same id again replaces the stream. Closing with the old stream must then change
    // nothing, so that a late close by an earlier holder can't take away its successor; closing
    // without a stream removes whichever one is current.
    auto replacement = queue.open("s1");
    queue.close("s1", stream);
    EXPECT_EQ(queue.state("s1"), replacement);
    queue.close("s1");
    EXPECT_EQ(queue.state("s1"), nullptr);
    EXPECT_TRUE(queue.flush_activity("s1").empty());
}

// Quiet updates queue their text but hold back both readiness and the wake until announce_updates,
// so a reader handles a whole batch in one go instead of waking for each part.
TEST(AcpStreamQueue, AQuietBatchWakesAWaitingReaderOnceAtItsEnd)
{
    using Wake = core::detail::Notifier::Wake;
    AcpStreamQueue queue;
    auto stream = queue.open("s1");
    core::detail::Notifier reader;
    stream->select_attach(reader);
    // Kept as a callable so that each wait gets a deadline that has already come: the wait reports
    // a pending notification or a time-out without really blocking.
    const auto now = std::chrono::steady_clock::now;

    for (const auto* text : {"one", "two", "three"})
        queue.receive_update_quietly(SessionUpdate::read(text_update(text)));
    // Session s2 was never opened, so this update must add nothing to the batch of s1.
    queue.receive_update_quietly(SessionUpdate::read(text_update("elsewhere", std::nullopt, "s2")));
    EXPECT_FALSE(stream->select_ready()) << "ready for part of a batch";
    EXPECT_EQ(reader.wait(now(), {}), Wake::Timeout) << "woken before the batch ended";
    queue.announce_updates();
    EXPECT_TRUE(stream->select_ready());
    EXPECT_EQ(reader.wait(now(), {}), Wake::Notified);
    // The first announcement used up the batch. A second one with nothing new must not notify
    // again, although the three chunks are still unread.
    queue.announce_updates();
    EXPECT_EQ(reader.wait(now(), {}), Wake::Timeout) << "woken twice for one batch";
    EXPECT_EQ(stream->take_reply().size(), 3u);

    // A reader that took the text before the batch ended is not woken for it.
    queue.receive_update_quietly(SessionUpdate::read(text_update("four")));
    EXPECT_EQ(stream->take_reply().size(), 1u);
    queue.announce_updates();
    EXPECT_EQ(reader.wait(now(), {}), Wake::Timeout);

    // The plain form wakes at once.
    queue.receive_update(text_update("five"));
    EXPECT_EQ(reader.wait(now(), {}), Wake::Notified);
    // The notifier is declared after the stream and is destroyed first, so its registration has to
    // end before the test returns.
    stream->select_detach(reader);

    std::vector<std::string> deltas;
    for (auto& chunk : stream->take_reply())
        deltas.push_back(chunk.delta);
    EXPECT_EQ(deltas, (std::vector<std::string>{"five"}));
}

// An attempt's reply read over its own stream and the watch its activity task publishes on.
struct AttemptUnderTest {
    // The default member initializers have run before this body starts, so the stream already
    // exists when read_reply takes it.
    AttemptUnderTest()
    {
        auto [tx, rx] = core::watch<OutcomeValue>(std::nullopt);
        result.emplace(std::move(tx));
        // No time-out wakes a reader here: only the stream and the watch do.
        reply = reply_reader::read_reply(stream, "s1", std::move(rx), std::chrono::hours(1));
    }
    std::shared_ptr<StreamUpdates> stream = std::make_shared<StreamUpdates>();
    // Optional so that a test can destroy the publisher without sending; the reader then reports
    // that the outcome is unavailable.
    std::optional<OutcomePublisher> result;
    ReplyStream reply;
};

// Flattens items to plain strings for comparison. The error is looked at first, as such an item
// has no value to read, and done comes before delta, so an end item shows as "done" whatever its
// delta holds.
std::vector<std::string> texts(const std::vector<ReplyItem>& items)
{
    std::vector<std::string> out;
    for (const auto& item : items)
        out.push_back(!item ? "error: " + item.error().message() : item->done ? "done" : item->delta);
    return out;
}

// Readiness and polling have to agree at each step. Ready while a poll finds nothing would make a
// waiting loop spin; not ready while something is there would leave the reader asleep.
TEST(AttemptReplyAsWaitSource, IsReadyExactlyWhenAPollFindsItemsOrTheEnd)
{
    struct Case {
        const char* name;
        std::optional<OperationResult> published;  // none: the publisher goes without a word
        const char* last;
    };
    const Case cases[] = {
        {"success", OperationResult{}, "done"},
        {"failure", std::unexpected(AgentClientError::local(AgentClientErrorCode::StreamFailure, "broken")),
         "error: broken"},
        {"publisher gone", std::nullopt, "error: Operation outcome unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AttemptUnderTest attempt;
        std::vector<ReplyItem> out;
        EXPECT_FALSE(attempt.reply.select_ready());
        EXPECT_EQ(attempt.reply.poll_batch(out), StreamPoll::Empty);
        attempt.stream->receive(kind_update("tool_call"));
        // Activity goes through the same stream object but belongs to another consumer, so it must
        // not make the reply ready.
        EXPECT_FALSE(attempt.reply.select_ready()) << "activity is not the reply";
        attempt.stream->receive(text_update("one"));
        attempt.stream->receive(text_update(" two"));
        EXPECT_TRUE(attempt.reply.select_ready());
        EXPECT_EQ(attempt.reply.poll_batch(out), StreamPoll::Items);
        EXPECT_EQ(texts(out), (std::vector<std::string>{"one", " two"}));
        EXPECT_FALSE(attempt.reply.select_ready());
        EXPECT_EQ(attempt.reply.poll_batch(out), StreamPoll::Empty);

        attempt.stream->receive(text_update(" three"));
        // Both branches finish the watch: one with a result, the other by destroying the
        // publisher. The reader must turn the second into an error item and not wait for its
        // time-out.
        if (c.published)
            attempt.result->send(OutcomeValue(*c.published));
        else
            attempt.result.reset();
        // Cleared once, before both polls: poll_batch appends, so the comparison below sees the
        // items of the two polls in order.
        out.clear();
        // The text queued before the end comes first, then the end's own item.
        for (int poll = 0; poll < 2; ++poll) {
            EXPECT_TRUE(attempt.reply.select_ready());
            EXPECT_EQ(attempt.reply.poll_batch(out), StreamPoll::Items);
        }
        EXPECT_EQ(texts(out), (std::vector<std::string>{" three", c.last}));
        // After its last item the reply stays ready for good, so a wait over it returns and the
        // following poll can report Ended.
        EXPECT_TRUE(attempt.reply.select_ready()) << "the end is ready";
        EXPECT_EQ(attempt.reply.poll_batch(out), StreamPoll::Ended);
        EXPECT_TRUE(attempt.reply.ended());
    }
}

TEST(AttemptReplyAsWaitSource, AWaitOverItAndAnotherSourceWakesForItsItems)
{
    AttemptUnderTest attempt;
    // The sender stays alive and silent for the whole test. If it were dropped, the closed channel
    // could become ready too and the wait might name index 0.
    auto [other_tx, other_rx] = core::unbounded_channel<int>();
    core::WaitSet waits;
    waits.add(other_rx);
    waits.add(attempt.reply);
    std::vector<ReplyItem> out;
    {
        // The update may arrive before the wait begins or while it sleeps, and both orders must
        // give index 1. The jthread joins at the end of the block, so the two steps can't overlap.
        std::jthread agent([stream = attempt.stream] { stream->receive(text_update("hello")); });
        auto first = waits.wait();
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(*first, 1u);
        EXPECT_EQ(attempt.reply.poll_batch(out), StreamPoll::Items);
    }
    {
        // The publisher moves into the closure, so sending and destroying it both happen on the
        // other thread. The outcome travels through the watch, not the stream, and must wake the
        // same wait.
        std::jthread activity(
            [result = std::move(*attempt.result)]() mutable { result.send(OutcomeValue(OperationResult{})); });
        auto first = waits.wait();
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(*first, 1u);
        EXPECT_EQ(attempt.reply.poll_batch(out), StreamPoll::Items);
    }
    EXPECT_EQ(texts(out), (std::vector<std::string>{"hello", "done"}));
}

// Once the reply's reader has let go, the stream keeps no text, yet knows that the agent sent some;
// its activity goes on as before.
TEST(AttemptReplyDropped, KeepsNoMoreTextButStillCountsIt)
{
    struct Case {
        const char* name;
        std::vector<json> before_drop;
        std::vector<json> after_drop;
        bool has_text;
    };
    const Case cases[] = {
        {"no text", {kind_update("tool_call")}, {kind_update("tool_call")}, false},
        {"text before the drop", {text_update("unread")}, {kind_update("tool_call")}, true},
        {"text after the drop", {kind_update("tool_call")}, {text_update("flood")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Held by pointer so that the reader and publisher can be destroyed on their own while the
        // copied shared_ptr keeps the stream alive.
        auto attempt = std::make_unique<AttemptUnderTest>();
        auto stream = attempt->stream;
        for (const auto& update : c.before_drop)
            stream->receive(update);
        attempt.reset();
        // Many rounds, so that text still being stored after the drop would pile up and show in
        // the checks below.
        for (int i = 0; i < 1000; ++i)
            for (const auto& update : c.after_drop)
                stream->receive(update);
        EXPECT_FALSE(stream->select_ready());
        EXPECT_TRUE(stream->take_reply().empty());
        // The flag outlives the text: it is true for text left unread at the drop and for text
        // that came only afterwards.
        EXPECT_EQ(stream->has_text(), c.has_text);
        stream->receive(json::parse(
            R"({"sessionId":"s1","update":{"sessionUpdate":"agent_thought_chunk","content":{"text":"t"}}})"));
        const auto activity = stream->take_activity();
        // Earlier tool calls may be queued ahead of the thought, so only the last entry is
        // compared.
        ASSERT_FALSE(activity.empty());
        ASSERT_TRUE(activity.back().thought());
        EXPECT_EQ(activity.back().thought()->text, "t");
    }
}

// Locations are remembered for each session and tool call, then filled into a permission request
// that names the call but brings none.
TEST(ToolCallLocations, CompletesAPermissionRequestWithTheLastLocations)
{
    ToolCallLocations locations;
    locations.record(json::parse(
        R"({"sessionId":"s1","update":{"sessionUpdate":"tool_call","toolCallId":"t1","locations":[{"path":"/a"}]}})"));
    locations.record(json::parse(
        R"({"sessionId":"s1","update":{"sessionUpdate":"tool_call_update","toolCallId":"t1","locations":[{"path":"/b"}]}})"));
    // An update without locations leaves the remembered ones alone, so "/b" from the update before
    // it is still the latest.
    locations.record(
        json::parse(R"({"sessionId":"s1","update":{"sessionUpdate":"tool_call_update","toolCallId":"t1"}})"));

    auto request = json::parse(
        R"({"id":3,"method":"session/request_permission","params":{"sessionId":"s1","toolCall":{"toolCallId":"t1"}}})");
    locations.complete_permission(request);
    EXPECT_EQ(request.at("/params/toolCall/locations"_json_pointer), json::parse(R"([{"path":"/b"}])"));

    // An empty array counts as the request's own answer. Only an absent key is filled in, so "/b"
    // must not replace it.
    auto own = json::parse(
        R"({"id":4,"method":"session/request_permission","params":{"sessionId":"s1","toolCall":{"toolCallId":"t1","locations":[]}}})");
    locations.complete_permission(own);
    EXPECT_EQ(own.at("/params/toolCall/locations"_json_pointer), json::array());

    // The same toolCallId under another session is a different call, so nothing is added.
    auto other_session = json::parse(
        R"({"id":5,"method":"session/request_permission","params":{"sessionId":"s2","toolCall":{"toolCallId":"t1"}}})");
    locations.complete_permission(other_session);
    EXPECT_FALSE(other_session["params"]["toolCall"].contains("locations"));

    // A completed call is forgotten. That keeps the table from growing, and a later request with
    // the same id gets no stale locations.
    locations.record(json::parse(
        R"({"sessionId":"s1","update":{"sessionUpdate":"tool_call_update","toolCallId":"t1","status":"completed"}})"));
    EXPECT_EQ(locations.size(), 0u);
    auto after = json::parse(
        R"({"id":6,"method":"session/request_permission","params":{"sessionId":"s1","toolCall":{"toolCallId":"t1"}}})");
    locations.complete_permission(after);
    EXPECT_FALSE(after["params"]["toolCall"].contains("locations"));
}

}  // namespace
}  // namespace talvaro::agent_client
