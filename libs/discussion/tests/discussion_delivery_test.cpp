/*
 * Checks the delivery that sits between a router's channels and the two streams handed to a
 * caller. Each test feeds the router end of a channel and reads or drops the caller's ends, the
 * reply and the activity. Items, errors and the end of the stream must pass through, and the
 * router's channel may close only when both of the caller's ends are gone, in either order.
 */
#include "core/task_runner.hpp"
#include "discussion/discussion_delivery.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/must_happen.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace talvaro::discussion::discussion_delivery_tests {
namespace {

using namespace std::chrono_literals;
using discussion_delivery::RouterReplyItem;

using test_support::kMustHappen;
// How long a row waits before it claims that the router's channel has not closed.
constexpr auto kQuiet = 50ms;

RouterReplyItem chunk(std::string delta)
{
    DiscussionChunk c;
    c.member_id = "m1";
    c.delta = std::move(delta);
    return c;
}

class DiscussionDeliveryTest : public ::testing::Test {
protected:
    // The runner stops while the context and its log still exist, since members are destroyed
    // after this body.
    ~DiscussionDeliveryTest() override { tasks->shutdown(); }

    std::shared_ptr<core::TaskRunner> tasks = std::make_shared<core::TaskRunner>();
    DeliveryContext context{tasks, std::make_shared<logging::CapturingMainLog>()};
};

TEST_F(DiscussionDeliveryTest, PassesEveryItemAndEndsWithTheRouterStream)
{
    auto [router_sender, router_receiver] = core::channel<RouterReplyItem>(1);
    auto [activity_sender, activity_receiver] = core::channel<int>(1);
    auto delivery = discussion_delivery::start(context, std::move(router_receiver), std::move(activity_receiver));
    // The thread owns the only sender, so the channel ends once both sends are done.
    // activity_sender stays alive in the test, so the reply has to end without the activity
    // ending.
    std::jthread producer([s = std::move(router_sender)] {
        core::discard(s.send(chunk("a")));  // the test reads every item
        core::discard(s.send(RouterReplyItem(std::unexpected(DiscussionError("cancelled", "stop")))));
    });
    auto first = delivery.reply.recv();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->value().delta, "a");
    auto second = delivery.reply.recv();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->error().code(), "cancelled");
    EXPECT_FALSE(delivery.reply.recv().has_value());
}

TEST_F(DiscussionDeliveryTest, AReplyDroppedWhileTheActivityIsWatchedKeepsTheRouterStreamUntilBothAreGone)
{
    struct Case {
        const char* name;
        bool activity_first;
    };
    for (const Case c : {Case{"reply, then activity", false}, Case{"activity, then reply", true}}) {
        SCOPED_TRACE(c.name);
        auto [router_sender, router_receiver] = core::channel<RouterReplyItem>(1);
        auto [activity_sender, activity_receiver] = core::channel<int>(1);
        auto delivery = discussion_delivery::start(context, std::move(router_receiver), std::move(activity_receiver));
        std::optional<discussion_delivery::RouterReplyReceiver> reply(std::move(delivery.reply));
        std::optional<ObservedStream<int>> activity(std::move(delivery.activity));
        if (c.activity_first) {
            activity.reset();
            std::this_thread::sleep_for(kQuiet);
            EXPECT_FALSE(router_sender.is_closed());
            reply.reset();
        } else {
            // The channel is created with 1, so three sends in a row need something that still
            // takes items after the reply is gone.
            reply.reset();
            // Items are read and dropped while the activity is still watched.
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(router_sender.send(chunk("x")).has_value());
            std::this_thread::sleep_for(kQuiet);
            EXPECT_FALSE(router_sender.is_closed());
            activity.reset();
        }
        // A default stop_token can never be stopped, so this returns only once the channel has
        // closed; a channel left open shows as a hang.
        EXPECT_TRUE(router_sender.wait_closed(std::stop_token{}));
    }
}

}  // namespace
}  // namespace talvaro::discussion::discussion_delivery_tests
