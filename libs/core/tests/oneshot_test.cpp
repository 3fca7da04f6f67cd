/*
 * Checks a channel that carries one value from a sender to a receiver: first on one thread, then
 * with waits woken from another, then with random drops on both sides. A receive ends in the value
 * or in an error that tells why there is none. Handles are dropped early by moving them into a
 * local that leaves its scope at once. The shared count Probe::live shows whether a value that was
 * not delivered has been destroyed, so it must be back at zero when a test ends.
 */
#include "concurrency_checks.hpp"
#include "core/oneshot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace talvaro::core::oneshot_tests {
namespace {

using namespace std::chrono_literals;

using namespace concurrency_checks;

enum class Step { Send, DropSender, Take };

struct TakeCase {
    const char* name;
    std::vector<Step> steps;
    Result<int, RecvError> try_take;
};

const TakeCase kTakeCases[] = {
    {"nothing yet", {}, std::unexpected(RecvError::Empty)},
    {"sent", {Step::Send}, 42},
    {"sent, sender handle gone", {Step::Send, Step::DropSender}, 42},
    {"dropped unsent", {Step::DropSender}, std::unexpected(RecvError::Closed)},
    {"already taken", {Step::Send, Step::Take}, std::unexpected(RecvError::Closed)},
};

TEST(OneshotOutcomes, TryTakeAfterSteps)
{
    for (const auto& c : kTakeCases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = oneshot<int>();
        // An optional lets a step destroy the sender in the middle of the test.
        std::optional<OneshotSender<int>> sender(std::move(tx));
        for (Step step : c.steps) {
            switch (step) {
            case Step::Send: ASSERT_TRUE(sender->send(42)); break;
            case Step::DropSender: sender.reset(); break;
            case Step::Take: ASSERT_EQ(rx.try_take(), 42); break;
            }
        }
        EXPECT_EQ(rx.try_take(), c.try_take);
        // A blocking wait agrees whenever it would not block.
        if (c.try_take || c.try_take.error() != RecvError::Empty) {
            // Closed even for rows that expected 42, since the take above used the value up. The
            // row still empty is left out: its sender lives, so the wait would run for its whole
            // time.
            EXPECT_EQ(rx.wait_for(kMustHappen), std::unexpected(RecvError::Closed));
        }
    }
}

TEST(OneshotOutcomes, WaitReturnsTheValueOnce)
{
    auto [tx, rx] = oneshot<std::string>();
    EXPECT_TRUE(tx.send("done"));
    EXPECT_EQ(rx.wait(), "done");
    EXPECT_EQ(rx.wait(), std::unexpected(RecvError::Closed));
}

TEST(OneshotOutcomes, SecondSendIsRefused)
{
    auto [tx, rx] = oneshot<int>();
    EXPECT_FALSE(tx.is_closed());
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(tx.is_closed());  // spent
    EXPECT_FALSE(tx.send(2));
    EXPECT_EQ(rx.try_take(), 1);
}

TEST(OneshotOutcomes, DroppedReceiverRefusesAndDestroysValue)
{
    auto [tx, rx] = oneshot<std::unique_ptr<Probe>>();
    {
        auto gone = std::move(rx);
    }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(std::make_unique<Probe>(1)));
    EXPECT_EQ(Probe::live.load(), 0);
}

TEST(OneshotOutcomes, ReceiverDroppedAfterSendDestroysValue)
{
    {
        auto [tx, rx] = oneshot<std::unique_ptr<Probe>>();
        // The value now lives in the channel; dropping the receiver must destroy it while the
        // sender still exists.
        EXPECT_TRUE(tx.send(std::make_unique<Probe>(1)));
        EXPECT_EQ(Probe::live.load(), 1);
        {
            auto gone = std::move(rx);
        }
        EXPECT_EQ(Probe::live.load(), 0);
    }
    EXPECT_EQ(Probe::live.load(), 0);
}

TEST(OneshotOutcomes, MoveAssignmentDropsTheOldEnds)
{
    auto [tx1, rx1] = oneshot<int>();
    auto [tx2, rx2] = oneshot<int>();
    tx1 = std::move(tx2);  // the first sender is dropped unsent
    EXPECT_EQ(rx1.try_take(), std::unexpected(RecvError::Closed));
    // Both first handles now belong to the second channel, so the value sent next arrives.
    rx1 = std::move(rx2);
    EXPECT_TRUE(tx1.send(5));
    EXPECT_EQ(rx1.try_take(), 5);
}

TEST(OneshotWait, TimeoutStopAndDeadlineRules)
{
    auto [tx, rx] = oneshot<int>();
    EXPECT_EQ(rx.wait_for(kMustTimeOut), std::unexpected(RecvError::Timeout));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(rx.wait(stop.get_token()), std::unexpected(RecvError::Stopped));
    ASSERT_TRUE(tx.send(3));
    // A stopped wait leaves the value in place: the next line still takes the 3, though its
    // deadline passed a second ago.
    EXPECT_EQ(rx.wait(stop.get_token()), std::unexpected(RecvError::Stopped));  // stop wins
    EXPECT_EQ(rx.wait_until(std::chrono::steady_clock::now() - 1s), 3);  // deadline does not
}

TEST(OneshotWait, WokenAcrossThreads)
{
    struct Case {
        const char* name;
        int action;  // 0 send, 1 drop sender, 2 stop
        Result<int, RecvError> expected;
    };
    const Case cases[] = {
        {"send", 0, 8},
        {"sender dropped", 1, std::unexpected(RecvError::Closed)},
        {"stop", 2, std::unexpected(RecvError::Stopped)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = oneshot<int>();
        std::stop_source stop;
        // The sender moves into the thread. The stop source is used by reference and is declared
        // first, so the thread is joined before it goes.
        std::jthread actor([&, tx = std::move(tx)]() mutable {
            std::this_thread::sleep_for(5ms);
            if (c.action == 0)
                core::discard(tx.send(8));
            else if (c.action == 1) {
                auto gone = std::move(tx);
            } else
                stop.request_stop();
        });
        // The deadline makes a lost wake-up fail as a timeout instead of hanging the test.
        EXPECT_EQ(rx.wait_until(std::chrono::steady_clock::now() + kMustHappen, stop.get_token()), c.expected);
    }
}

TEST(OneshotWait, SenderWaitsForReceiverToGo)
{
    auto [tx, rx] = oneshot<int>();
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(5ms);
        stop.request_stop();
    });
    EXPECT_FALSE(tx.wait_closed(stop.get_token()));
    stopper.join();
    std::jthread dropper([rx = std::move(rx)]() mutable {
        std::this_thread::sleep_for(5ms);
        auto gone = std::move(rx);
    });
    // The first token stays stopped, so this wait takes an empty one that cannot be.
    EXPECT_TRUE(tx.wait_closed({}));
}

// Both ends dropped or used from different threads at random moments: a value is either taken
// exactly once or destroyed, and the sender's answer matches what happened.
TEST(OneshotStress, RandomDropsOnBothSides)
{
    // The fixed seed repeats the same choices in each run; only the timing of the threads differs.
    std::mt19937 rng(4242);
    int delivered = 0;
    for (int round = 0; round < 400; ++round) {
        auto [tx, rx] = oneshot<std::unique_ptr<Probe>>();
        const bool sender_sends = rng() % 3 != 0;
        const bool receiver_waits = rng() % 3 != 0;
        std::atomic<bool> sent{false};
        std::atomic<bool> got{false};
        {
            std::jthread sender([&, tx = std::move(tx)]() mutable {
                // A sender that does not send is dropped as its thread ends, which the receiver
                // must see as Closed.
                if (sender_sends)
                    sent = tx.send(std::make_unique<Probe>(round));
            });
            std::jthread receiver([&, rx = std::move(rx)]() mutable {
                if (receiver_waits) {
                    auto r = rx.wait_for(kMustHappen);
                    if (r) {
                        EXPECT_EQ((*r)->value, round);
                        got = true;
                    } else {
                        EXPECT_EQ(r.error(), RecvError::Closed);
                    }
                }
            });
        }
        // Both threads were joined at the brace above, so the flags are final. The reverse need
        // not hold: a value can be sent to a receiver that leaves without taking it.
        if (got) {
            EXPECT_TRUE(sent);
        }
        delivered += got ? 1 : 0;
        ASSERT_EQ(Probe::live.load(), 0);
    }
    EXPECT_GT(delivered, 0);
}

}  // namespace
}  // namespace talvaro::core::oneshot_tests
