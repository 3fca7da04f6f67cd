#include "commands/events.hpp"
#include "commands/testing/recording_event_sink.hpp"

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
    ASSERT_EQ(kTypedEventNames.size(), 12u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(kTypedEventNames[i], expected[i]);
        EXPECT_EQ(event_name(static_cast<TypedEvent>(i)), expected[i]);
    }
}

TEST(InterfaceEvents, EveryRegisteredAndPlainNamePassesTheNameRule)
{
    for (const auto name : kTypedEventNames)
        EXPECT_TRUE(is_valid_event_name(name)) << name;
    for (const auto name : kPlainEventNames)
        EXPECT_TRUE(is_valid_event_name(name)) << name;
    for (const auto* name : {"", "with space", "dot.ted", "new\nline", "ümlaut"})
        EXPECT_FALSE(is_valid_event_name(name)) << name;
}

TEST(InterfaceEvents, TheEventsJsonIsItsPayloadAndAnInvalidNameIsNotDelivered)
{
    auto sink = std::make_shared<testing::RecordingEventSink>();
    const EventEmitter events(sink);
    const ordered_json payload{{"action", "quit"}};
    ASSERT_TRUE(events.emit(TypedEvent::ApplicationExitRequested, payload).has_value());
    ASSERT_TRUE(events.emit_named("theme:changed", "dark").has_value());
    const auto refused = events.emit_named("bad name", payload);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "invalid event name `bad name`");
    const auto recorded = sink->events();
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
    emit_grok_device_login_prompt(events, "https://127.0.0.1/device", "IJKL");
    const auto recorded = sink->events_named("grok-device-login-prompt-event");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].payload.dump(), R"({"verificationUrl":"https://127.0.0.1/device","userCode":"ABCD-EFGH"})");
    EXPECT_EQ(sink->refused(), 1u);
}

TEST(InterfaceEvents, AnEmitterWithoutASinkFails)
{
    const EventEmitter events(nullptr);
    EXPECT_FALSE(events.emit(TypedEvent::ApplicationUpdate, ordered_json::object()).has_value());
}

}  // namespace
}  // namespace talvaro::commands
