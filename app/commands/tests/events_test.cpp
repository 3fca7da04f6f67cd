/*
 * Checks how interface events get their names, reach the sink as JSON and behave when the sink
 * refuses them. An EventEmitter wraps a shared sink; the tests emit through it, or through the
 * helpers built on it, and read back what the recording sink kept. Turning on the sink's failing
 * mode shows what a helper does with a failed emit: some write a log entry, others drop the error.
 * Payloads are mostly compared as dumped text, so that key order counts too.
 */
#include "commands/events.hpp"
#include "commands/testing/recording_event_sink.hpp"
#include "logging/testing/capturing_main_log.hpp"

#include <gtest/gtest.h>

namespace talvaro::commands {
namespace {

using ordered_json = nlohmann::ordered_json;

TEST(InterfaceEvents, TwelveTypedEventsAreRegisteredInOrder)
{
    const std::vector<std::string_view> expected = {
        "application-exit-requested",  "update-status",
        "meeting-member-status-event", "discussion-chunk-event",
        "discussion-error-event",      "discussion-activity-event",
        "permission-request-event",    "permission-resolution-event",
        "agent-question-event",        "agent-question-resolution-event",
        "persistence-error-event",     "grok-device-login-prompt-event",
    };
    // Asserted before the loop, so that indexing by the expected names cannot run past the table.
    ASSERT_EQ(kTypedEventNames.size(), 12u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(kTypedEventNames[i], expected[i]);
        // event_name() is given the position as an enum value, so enumerators and names have to
        // stay in the same order. Adding an event in the middle of only one of them would shift
        // the names after it.
        EXPECT_EQ(event_name(static_cast<TypedEvent>(i)), expected[i]);
    }
}

TEST(InterfaceEvents, EveryRegisteredAndPlainNamePassesTheNameRule)
{
    for (const auto name : kTypedEventNames)
        EXPECT_TRUE(is_valid_event_name(name)) << name;
    for (const auto name : kPlainEventNames)
        EXPECT_TRUE(is_valid_event_name(name)) << name;
    // An empty name, a space, a dot, a line break and a letter outside ASCII must each be refused.
    for (const auto* name : {"", "with space", "dot.ted", "new\nline", "ümlaut"})
        EXPECT_FALSE(is_valid_event_name(name)) << name;
}

TEST(InterfaceEvents, TheEventsJsonIsItsPayloadAndAnInvalidNameIsNotDelivered)
{
    auto sink = std::make_shared<testing::RecordingEventSink>();
    const EventEmitter events(sink);
    const ordered_json payload{{"action", "quit"}};
    ASSERT_TRUE(events.emit(TypedEvent::ApplicationExitRequested, payload).has_value());
    // The named form takes a string instead of an enumerator and checks it; here the payload is a
    // plain JSON string, not an object.
    ASSERT_TRUE(events.emit_named("theme:changed", "dark").has_value());
    const auto refused = events.emit_named("bad name", payload);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "invalid event name `bad name`");
    const auto recorded = sink->events();
    // The refused event never reached the sink: three emits, two records.
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].name, "application-exit-requested");
    EXPECT_EQ(recorded[0].payload.dump(), R"({"action":"quit"})");
    EXPECT_EQ(recorded[1].name, "theme:changed");
}

TEST(InterfaceEvents, GrokPromptIsEmittedWithItsTwoKeysInOrderAndAFailureIsIgnored)
{
    auto sink = std::make_shared<testing::RecordingEventSink>();
    const EventEmitter events(sink);
    emit_grok_device_login_prompt(events, "https://127.0.0.1/device", "ABCD-EFGH");
    sink->set_failing(true);
    // The helper gives its caller no result to check, so the refusal can be seen only in the
    // sink's own count below.
    emit_grok_device_login_prompt(events, "https://127.0.0.1/device", "IJKL");
    const auto recorded = sink->events_named("grok-device-login-prompt-event");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].payload.dump(), R"({"verificationUrl":"https://127.0.0.1/device","userCode":"ABCD-EFGH"})");
    EXPECT_EQ(sink->refused(), 1u);
}

// A null sink is allowed at construction; the emit then reports an error as its result.
TEST(InterfaceEvents, AnEmitterWithoutASinkFails)
{
    const EventEmitter events(nullptr);
    EXPECT_FALSE(events.emit(TypedEvent::ApplicationUpdate, ordered_json::object()).has_value());
}

TEST(InterfaceEvents, EachEmitterKeepsItsOwnRuleForAFailedEmit)
{
    using ordered = nlohmann::ordered_json;
    struct Case {
        std::string_view name;
        // Wraps the helper in one common signature, since the helpers differ in their parameters
        // and some take no log.
        std::function<void(const EventEmitter&, logging::MainLog&)> emit;
        std::vector<std::string> lines_on_success;
        std::vector<std::string> lines_on_failure;
    };
    // The lambdas below capture this by reference, so it has to be declared before the table and
    // outlive it.
    const ordered chunk{{"meetingId", "m"}, {"chunk", "hi"}};
    // The first two rows differ only in the done flag: a final chunk that is delivered leaves an
    // entry, an ordinary one leaves none, and a failure is logged the same way for both. The last
    // two helpers take no log and stay silent either way.
    const Case cases[] = {
        {"discussion-chunk-event",
         [&](const EventEmitter& e, logging::MainLog& l) { emit_discussion_chunk(e, l, chunk, false); },
         {},
         {"discussion:chunk:emit:failed"}},
        {"discussion-chunk-event",
         [&](const EventEmitter& e, logging::MainLog& l) { emit_discussion_chunk(e, l, chunk, true); },
         {"discussion:chunk:done:emitted"},
         {"discussion:chunk:emit:failed"}},
        {"discussion-activity-event",
         [&](const EventEmitter& e, logging::MainLog& l) {
             emit_discussion_activity(e, l, ordered{{"id", 1}});
         },
         {},
         {"discussion:activity:emit:failed"}},
        {"discussion-error-event",
         [&](const EventEmitter& e, logging::MainLog&) {
             emit_discussion_error(e, ordered{{"e", 1}});
         },
         {},
         {}},
        {"persistence-error-event",
         [&](const EventEmitter& e, logging::MainLog&) {
             emit_persistence_error(
                 e, {"m1", meeting_transcript_persistence::ActiveMeetingPersistenceErrorReason::WriteFailed});
         },
         {},
         {}},
    };
    for (const auto& c : cases) {
        for (const bool failing : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (failing ? " failing" : ""));
            // Sink and log are new for each run, so counts and lines belong to one case and one
            // mode.
            auto sink = std::make_shared<testing::RecordingEventSink>();
            sink->set_failing(failing);
            logging::CapturingMainLog log;
            c.emit(EventEmitter(sink), log);
            std::vector<std::string> lines;
            for (const auto& entry : log.entries())
                lines.push_back(entry.message);
            EXPECT_EQ(lines, failing ? c.lines_on_failure : c.lines_on_success);
            // The sink keeps no refused event, hence zero when failing.
            EXPECT_EQ(sink->events_named(c.name).size(), failing ? 0u : 1u);
            if (failing && !lines.empty()) {
                // Only the error is expected: the meetingId inside the chunk payload is not copied
                // into the log entry. In the discussion command tests the entries carry ids as
                // well.
                EXPECT_EQ(log.entries()[0].meta, (nlohmann::json{{"error", "the window is gone"}}));
            }
        }
    }
}

// The object stands at the top level without a wrapper, and the reason is written as hyphenated
// text, not as a number.
TEST(InterfaceEvents, PersistenceErrorPayloadIsTheBareObject)
{
    auto sink = std::make_shared<testing::RecordingEventSink>();
    emit_persistence_error(
        EventEmitter(sink),
        {"m1", meeting_transcript_persistence::ActiveMeetingPersistenceErrorReason::ReplyMemberNotFound});
    ASSERT_EQ(sink->events().size(), 1u);
    EXPECT_EQ(sink->events()[0].payload.dump(), R"({"meetingId":"m1","reason":"reply-member-not-found"})");
}

}  // namespace
}  // namespace talvaro::commands
