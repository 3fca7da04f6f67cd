/*
 * Exercises a watch channel, which keeps one current value that a sender replaces or edits and
 * receivers follow. The cases pin down the seen mark each receiver carries, what is reported once
 * the sender has gone, and which outcome wins when a stop, a time-out and a value compete.
 * Single-threaded tests fix the order of events exactly, while the waiting and stress tests add
 * producer threads. Waits expected to end get the kMustHappen limit, and waits expected to run out
 * get kMustTimeOut.
 */
#include "concurrency_checks.hpp"
#include "core/watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvaro::core::watch_tests {
namespace {

using namespace std::chrono_literals;

using namespace concurrency_checks;

// The value given at creation counts as already seen: it can be borrowed, yet waiting for a change
// runs into the time-out.
TEST(WatchValue, InitialValueIsSeen)
{
    auto [tx, rx] = watch<std::string>("idle");
    EXPECT_EQ(rx.borrow(), "idle");
    EXPECT_FALSE(rx.has_changed());
    EXPECT_EQ(rx.changed_until(std::chrono::steady_clock::now() + kMustTimeOut), std::unexpected(RecvError::Timeout));
}

TEST(WatchValue, SendsCoalesceIntoOneChange)
{
    auto [tx, rx] = watch<int>(0);
    tx.send(1);
    tx.send(2);
    // The edit works on the latest value, 2, so 12 shows that the 1 was overwritten and that three
    // updates make a single change.
    tx.send_modify([](int& v) { v += 10; });
    EXPECT_TRUE(rx.has_changed());
    EXPECT_TRUE(rx.changed().has_value());
    EXPECT_EQ(rx.borrow(), 12);
    EXPECT_FALSE(rx.has_changed());
    EXPECT_EQ(tx.borrow(), 12);
}

// The mark is copied along with the receiver and then goes its own way: rx consuming the change
// leaves the copy still owing it, until borrow_and_update() settles that one too.
TEST(WatchValue, EachCopyKeepsItsOwnSeenMark)
{
    auto [tx, rx] = watch<int>(0);
    tx.send(1);
    auto copy = rx;  // inherits "not seen"
    ASSERT_TRUE(rx.changed());
    EXPECT_FALSE(rx.has_changed());
    EXPECT_TRUE(copy.has_changed());
    EXPECT_EQ(copy.borrow_and_update(), 1);
    EXPECT_FALSE(copy.has_changed());
    auto later = tx.subscribe();  // sees only what comes after
    EXPECT_FALSE(later.has_changed());
    tx.send(2);
    EXPECT_TRUE(later.has_changed());
    EXPECT_TRUE(copy.has_changed());
}

TEST(WatchValue, ReceiverCountTracksCopiesAndDrops)
{
    auto [tx, rx] = watch<int>(0);
    EXPECT_TRUE(tx.has_receivers());
    // The optional lets the test end this receiver at a chosen point with reset().
    std::optional<WatchReceiver<int>> copy(rx);
    {
        // Moving into a local that dies at the brace ends the receiver while the name rx stays in
        // scope, so the check below also shows that a moved-from receiver is not counted.
        auto gone = std::move(rx);
    }
    EXPECT_TRUE(tx.has_receivers());
    WatchReceiver<int> assigned = *copy;
    copy.reset();
    EXPECT_TRUE(tx.has_receivers());
    {
        auto gone = std::move(assigned);
    }
    EXPECT_FALSE(tx.has_receivers());
    tx.send(5);  // kept although nobody listens
    EXPECT_EQ(tx.borrow(), 5);
}

// Losing the sender must not swallow a value: an unseen 9 is reported first as an ordinary change,
// and the next call gives Closed. With nothing unseen, the first call is already Closed.
TEST(WatchValue, SenderGoneTable)
{
    struct Case {
        const char* name;
        bool send_before_drop;
        Result<void, RecvError> first;
    };
    const Case cases[] = {
        {"nothing unseen", false, std::unexpected(RecvError::Closed)},
        {"a last value unseen", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = watch<int>(0);
        // The binding tx lives until the end of the iteration, so the sender moves into an
        // optional that can be dropped earlier.
        std::optional<WatchSender<int>> sender(std::move(tx));
        if (c.send_before_drop)
            sender->send(9);
        sender.reset();
        EXPECT_TRUE(rx.is_closed());
        EXPECT_EQ(rx.changed(), c.first);
        EXPECT_EQ(rx.changed(), std::unexpected(RecvError::Closed));
        EXPECT_EQ(rx.borrow(), c.send_before_drop ? 9 : 0);  // the last value stays readable
    }
}

// A stop already requested beats both an unseen value and a predicate that is already true. The
// stopped call must also leave the value unseen, as the has_changed() check shows.
TEST(WatchValue, StopWins)
{
    auto [tx, rx] = watch<int>(0);
    tx.send(1);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(rx.changed(stop.get_token()), std::unexpected(RecvError::Stopped));
    EXPECT_TRUE(rx.has_changed());
    EXPECT_EQ(rx.wait_for([](int) { return true; }, stop.get_token()), std::unexpected(RecvError::Stopped));
    EXPECT_EQ(rx.wait_for([](int v) { return v == 1; }, kMustHappen), 1);
    EXPECT_EQ(rx.wait_for([](int v) { return v == 2; }, kMustTimeOut), std::unexpected(RecvError::Timeout));
}

TEST(WatchWhenChanged, RunsOnceWhenAValueOrTheSendersEndComes)
{
    enum class Then { Nothing, Send, Modify, Drop, SendThenDrop };
    struct Case {
        const char* name;
        bool unseen_before;  // a value this receiver has not seen is already there
        Then then;
        int runs;
    };
    const Case cases[] = {
        {"nothing yet", false, Then::Nothing, 0},
        {"a value sent", false, Then::Send, 1},
        {"a value edited", false, Then::Modify, 1},
        {"the sender gone", false, Then::Drop, 1},
        {"a value, then the sender gone: once only", false, Then::SendThenDrop, 1},
        {"a value already unseen: at once", true, Then::Nothing, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int runs = 0;  // outlives the sender, whose end may still run the continuation
        // No case sends -1, so it would show that the continuation never stored a value.
        int seen = -1;
        auto [tx, rx] = watch<int>(0);
        std::optional<WatchSender<int>> sender(std::move(tx));
        if (c.unseen_before)
            sender->send(1);
        // The continuation gets its own receiver, probe, to read from. It is a copy, so rx itself
        // is left as it was.
        rx.when_changed([&, probe = rx] {
            ++runs;
            seen = probe.borrow();  // the watch's lock is free by now
        });
        if (c.then == Then::Send || c.then == Then::SendThenDrop)
            sender->send(7);
        if (c.then == Then::Modify)
            sender->send_modify([](int& v) { v = 7; });
        if (c.then == Then::Drop || c.then == Then::SendThenDrop)
            sender.reset();
        // Counted while a kept sender is still alive. In the "nothing yet" case the sender ends
        // only after this check, at the close of the iteration, so the expected count is 0.
        EXPECT_EQ(runs, c.runs);
        if (c.then == Then::Send || c.then == Then::Modify || c.then == Then::SendThenDrop)
            EXPECT_EQ(seen, 7);
    }
}

TEST(WatchWhenChanged, AlreadyClosedRunsAtOnceAndWhatItOwnsGoesOnceRun)
{
    auto [tx, rx] = watch<int>(0);
    {
        auto gone = std::move(tx);
    }
    bool ran = false;
    rx.when_changed([&] { ran = true; });
    EXPECT_TRUE(ran);

    auto [tx2, rx2] = watch<int>(0);
    auto owned = std::make_shared<int>(1);
    std::weak_ptr<int> watched = owned;
    // The move leaves the continuation as the only owner of the int, so the weak pointer tells
    // when the continuation is destroyed. Both ends of the channel are still alive at the last
    // check, so it is the run that released it, not the channel's end.
    rx2.when_changed([owned = std::move(owned)] {});
    EXPECT_FALSE(watched.expired());
    tx2.send(1);
    EXPECT_TRUE(watched.expired());
}

TEST(WatchWaitFor, PredicateOutcomes)
{
    struct Case {
        const char* name;
        std::vector<int> sends;  // from another thread
        bool drop_sender;
        Result<int, RecvError> expected;
    };
    const Case cases[] = {
        {"already true", {}, false, 0},
        {"becomes true", {1, 2, 3}, false, 3},
        {"sender gone, last value false", {1}, true, std::unexpected(RecvError::Closed)},
        {"sender gone, last value true", {1, 3}, true, 3},
        {"never true", {1}, false, std::unexpected(RecvError::Timeout)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = watch<int>(0);
        // With no sends, the predicate must hold for the initial 0. Every other case waits for at
        // least 3, which {1, 2, 3} reaches and {1} does not.
        const bool wants_zero = c.sends.empty();
        const bool times_out = !c.expected && c.expected.error() == RecvError::Timeout;
        const auto deadline = std::chrono::steady_clock::now() + (times_out ? kMustTimeOut : kMustHappen);
        // A kept sender stays until the wait has ended, however late the wait begins.
        std::latch waited(1);
        // The thread owns the sender, so returning from the lambda is what drops it. A dropping
        // case may therefore be closed before the wait even begins, and the expected result must
        // be the same either way.
        std::jthread producer([&, tx = std::move(tx)]() mutable {
            for (int v : c.sends)
                tx.send(v);
            if (!c.drop_sender)
                waited.wait();
        });
        auto result = rx.wait_for([&](int v) { return wants_zero ? v == 0 : v >= 3; }, deadline);
        // Has to come before the iteration ends: the producer's destructor joins it, and a
        // producer that keeps its sender is blocked on this latch.
        waited.count_down();
        EXPECT_EQ(result, c.expected);
    }
}

// Receivers on several threads follow a counter to its end: they never see it go backwards
// and all see the final value, then Closed.
TEST(WatchStress, ReceiversFollowACounter)
{
    static constexpr int kLast = 5000;
    auto [tx, rx] = watch<int>(0);
    std::vector<std::jthread> receivers;
    std::atomic<int> finished{0};
    for (int r = 0; r < 4; ++r) {
        // Each thread takes its own copy, and with it its own seen mark, so one receiver consuming
        // a change does not hide it from the others.
        receivers.emplace_back([&finished, rx = rx]() mutable {
            int last = rx.borrow_and_update();
            for (;;) {
                // The limit is renewed for each change, so it bounds a single silent gap and not
                // the whole run. A time-out would fail the Closed check below.
                auto changed = rx.changed_until(std::chrono::steady_clock::now() + kMustHappen);
                if (!changed) {
                    EXPECT_EQ(changed.error(), RecvError::Closed);
                    break;
                }
                const int value = rx.borrow_and_update();
                // Values may be skipped when sends outrun the receiver, so only the direction is
                // checked, not steps of one.
                EXPECT_GE(value, last);
                last = value;
            }
            EXPECT_EQ(last, kLast);
            ++finished;
        });
    }
    {
        auto gone = std::move(rx);
    }
    std::jthread producer([tx = std::move(tx)]() mutable {
        for (int i = 1; i <= kLast; ++i) {
            // Odd steps replace the value and even steps edit it, and both leave it equal to i: 1
            // is sent, the edit makes it 2, then 3 is sent. The last step edits 4999 into 5000.
            if (i % 2)
                tx.send(i);
            else
                tx.send_modify([](int& v) { ++v; });
        }
    });
    producer.join();
    // Destroying the jthreads joins them, so all receivers have finished before the counter is
    // read.
    receivers.clear();
    EXPECT_EQ(finished.load(), 4);
}

}  // namespace
}  // namespace talvaro::core::watch_tests
