/*
 * Checks how a wait for a notification ends: by a matching message, a time-out, a cancel, a
 * failure of the whole registry, or the drop of its handle. Each test creates a registry,
 * registers its waits first and only then delivers messages or ends the waits, and reads the
 * outcome through the handle. The registry's size shows whether ended waits have left it.
 */
#include "agent_client/acp/detail/acp_notifications.hpp"
#include "support/must_happen.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace talvaro::agent_client {
namespace {

using namespace std::chrono_literals;

using test_support::kMustHappen;

void deliver(AcpNotifications& registry, std::string_view text)
{
    const auto value = nlohmann::json::parse(text);
    // value() throws when the text is no readable envelope, so a mistyped test message fails the
    // test instead of passing as "nothing matched".
    registry.receive(read_rpc_message(value).value());
}

AcpNotifications::Predicate always()
{
    // Accepts null params too, which leaves the method name alone to decide the match.
    return [](const nlohmann::json&) { return true; };
}

struct WaitCase {
    const char* name;
    std::vector<std::string_view> messages;  // delivered in order
    std::chrono::milliseconds timeout;
    bool cancel;
    NotificationResult expected;
};

TEST(NotificationWaits, EndAsTheirFirstEventSays)
{
    // Cases that expect a time-out use 30ms because they have to sit it out. The others use
    // kMustHappen, so running into the time limit would show up as a wrong result. In "other
    // method then match" the result is 2, not 1: the message for "N" leaves the wait open.
    const WaitCase cases[] = {
        {"matching notification", {R"({"method":"M","params":{"a":1}})"}, kMustHappen, false, nlohmann::json{{"a", 1}}},
        {"no params gives null", {R"({"method":"M"})"}, kMustHappen, false, nlohmann::json(nullptr)},
        {"other method then match",
         {R"({"method":"N","params":1})", R"({"method":"M","params":2})"},
         kMustHappen,
         false,
         nlohmann::json(2)},
        {"a response matches nothing",
         {R"({"id":1,"result":{}})"},
         30ms,
         false,
         std::unexpected(NotificationError{NotificationError::Kind::TimedOut, "ACP notification timed out: M"})},
        {"time-out",
         {},
         30ms,
         false,
         std::unexpected(NotificationError{NotificationError::Kind::TimedOut, "ACP notification timed out: M"})},
        {"cancel",
         {},
         kMustHappen,
         true,
         std::unexpected(NotificationError{NotificationError::Kind::Cancelled, "ACP notification wait was cancelled"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto registry = AcpNotifications::create();
        auto wait = registry->wait("M", always(), c.timeout);
        for (auto message : c.messages)
            deliver(*registry, message);
        if (c.cancel)
            wait.cancel();
        EXPECT_EQ(wait.result(), c.expected);
        // The handle is still in scope here, so the entry was removed by the wait's end and not by
        // the handle's destructor.
        EXPECT_EQ(registry->size(), 0u);
    }
}

TEST(NotificationWaits, PredicateDecides)
{
    auto registry = AcpNotifications::create();
    auto wait = registry->wait(
        "M", [](const nlohmann::json& p) { return p.is_object() && p.contains("ok"); }, 50ms);
    // The method matches but the object has no "ok", so the predicate returns false and the wait
    // runs on to its 50ms limit.
    deliver(*registry, R"({"method":"M","params":{"no":1}})");
    EXPECT_EQ(wait.result(),
              NotificationResult(std::unexpected(
                  NotificationError{NotificationError::Kind::TimedOut, "ACP notification timed out: M"})));
}

TEST(NotificationWaits, OneNotificationCompletesEveryMatchingWait)
{
    auto registry = AcpNotifications::create();
    auto first = registry->wait("M", always(), kMustHappen);
    auto second = registry->wait("M", always(), kMustHappen);
    EXPECT_EQ(first.id(), 1u);
    EXPECT_EQ(second.id(), 2u);
    deliver(*registry, R"({"method":"M","params":3})");
    EXPECT_EQ(first.result(), nlohmann::json(3));
    EXPECT_EQ(second.result(), nlohmann::json(3));
}

TEST(NotificationWaits, FailEndsEveryWaitAndIdsGoOn)
{
    auto registry = AcpNotifications::create();
    auto wait = registry->wait("M", always(), kMustHappen);
    registry->fail("ACP process stopped");
    EXPECT_EQ(wait.result(),
              NotificationResult(
                  std::unexpected(NotificationError{NotificationError::Kind::ConnectionEnded, "ACP process stopped"})));
    // The failed wait had id 1 and this one gets 2: failing the registry neither restarts the
    // count nor stops it from taking new waits.
    EXPECT_EQ(registry->wait("M", always(), kMustHappen).id(), 2u);
}

TEST(NotificationWaits, DroppedWaitIsWithdrawn)
{
    auto registry = AcpNotifications::create();
    {
        auto wait = registry->wait("M", always(), kMustHappen);
    }
    EXPECT_EQ(registry->size(), 0u);
}

}  // namespace
}  // namespace talvaro::agent_client
