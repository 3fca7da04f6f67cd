/*
 * Tests of a queue that keeps one line of message tickets per session and lets one ticket at a
 * time hold the turn. A ticket is reserved, is granted when it reaches the head, is taken up
 * through QueueTicket::acquire, and gives its place back when it is destroyed. Host reservations
 * go ahead of waiting broadcasts, but not ahead of the head. Because lifetime is what releases a
 * place, the tests steer the queue through scopes, moves and optional resets.
 */
#include "discussion/session_message_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvaro::discussion::session_message_queue_tests {
namespace {

using namespace std::chrono_literals;
using agent_client::AgentClientErrorCode;

constexpr auto kSession = "session-1";

// Asks without waiting and without using up the grant: a ticket found granted here can still be
// passed to acquire afterwards.
bool granted(const QueueTicket& ticket)
{
    return ticket.grant_signal().select_ready();
}

// The queued flag is checked on each call: expect_queued is false just for a reservation that
// finds the session's line idle, and true when it has to stand behind another entry.
QueueTicket reserve(SessionMessageQueue& queue, bool host, bool expect_queued = true)
{
    auto reservation = queue.reserve(kSession, host);
    EXPECT_TRUE(reservation.has_value());
    EXPECT_EQ(reservation->queued, expect_queued);
    return std::move(reservation->ticket);
}

QueueTicket take_turn(QueueTicket ticket)
{
    // The ticket is moved in and comes back as the held one. The empty stop token can never
    // request a stop, so for a ticket that is not yet granted this call would wait until a grant
    // or a cancellation.
    auto held = QueueTicket::acquire(std::move(ticket), {});
    EXPECT_TRUE(held.has_value());
    return std::move(*held);
}

TEST(SessionMessageQueue, FirstMessageToAnIdleSessionIsGrantedAtOnce)
{
    SessionMessageQueue queue;
    auto ticket = reserve(queue, false, false);
    EXPECT_TRUE(granted(ticket));
    auto held = take_turn(std::move(ticket));
    // Taking up the turn does not leave the line; the entry counts until its ticket is destroyed.
    EXPECT_EQ(queue.line_length(kSession), 1u);
}

TEST(SessionMessageQueue, HostMessagesJumpAheadOfWaitingOnesButNeverTheOneBeingDelivered)
{
    struct Case {
        const char* name;
        std::vector<char> reservations;  // 'B' broadcast, 'H' host, in reservation order
        std::vector<int> turns;  // reservation indices in the order they get the turn
    };
    // In the first case 0 is granted at once, 1 and 2 wait, then host 3 goes in behind 0 and host
    // 4 behind 3, which gives 0, 3, 4, 1, 2. Hosts thus keep their own order among themselves.
    const Case cases[] = {
        {"host between delivering and waiting", {'B', 'B', 'B', 'H', 'H'}, {0, 3, 4, 1, 2}},
        {"host behind the one in delivery only", {'B', 'H'}, {0, 1}},
        {"host first in an idle line, broadcasts behind", {'H', 'B', 'H'}, {0, 2, 1}},
        {"host in delivery is not passed by a host", {'H', 'H', 'B', 'H'}, {0, 1, 3, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionMessageQueue queue;
        // Optional, so that a slot can be emptied once its ticket has had its turn.
        std::vector<std::optional<QueueTicket>> tickets;
        for (std::size_t i = 0; i < c.reservations.size(); ++i)
            tickets.emplace_back(reserve(queue, c.reservations[i] == 'H', i != 0));
        std::vector<int> turns;
        for (std::size_t round = 0; round < c.turns.size(); ++round) {
            int holder = -1;
            for (std::size_t i = 0; i < tickets.size(); ++i) {
                if (tickets[i] && granted(*tickets[i])) {
                    EXPECT_EQ(holder, -1) << "two tickets hold the turn";
                    holder = static_cast<int>(i);
                }
            }
            // Must be fatal, because the holder is used as an index just below.
            ASSERT_NE(holder, -1);
            turns.push_back(holder);
            // Lives until the end of this round; its destruction releases the head and grants the
            // ticket that the next round looks for.
            auto held = take_turn(std::move(*tickets[static_cast<std::size_t>(holder)]));
            // A moved-from optional still has a value, so without the reset the next round would
            // ask a spent ticket for its grant.
            tickets[static_cast<std::size_t>(holder)].reset();
        }
        EXPECT_EQ(turns, c.turns);
        EXPECT_FALSE(queue.has_line(kSession));
    }
}

TEST(SessionMessageQueue, The33rdReservationIsRefusedUntilOneIsReleased)
{
    SessionMessageQueue queue;
    std::vector<QueueTicket> tickets;
    tickets.push_back(take_turn(reserve(queue, false, false)));
    // One ticket in delivery and 31 waiting make the full line of 32, hosts and broadcasts counted
    // alike.
    for (int i = 0; i < 31; ++i)
        tickets.push_back(reserve(queue, i % 2 == 0));
    // A host reservation, to show that going ahead of others does not get past the limit.
    auto refused = queue.reserve(kSession, true);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), AgentClientErrorCode::Busy);
    EXPECT_EQ(refused.error().message(),
              "This Member's message queue is full. Please wait before sending another message.");
    EXPECT_EQ(queue.line_length(kSession), 32u);
    // The limit is per session, so another session still gets a place while this one is full.
    EXPECT_TRUE(queue.reserve("another-session", false).has_value());
    // Index 7 is a waiting ticket, not the head; destroying it brings the line down to 31, which
    // leaves room for one more.
    tickets.erase(tickets.begin() + 7);
    EXPECT_TRUE(queue.reserve(kSession, false).has_value());
}

TEST(SessionMessageQueue, ReleasingTheHeadGrantsTheNextEntry)
{
    SessionMessageQueue queue;
    std::optional<QueueTicket> head(take_turn(reserve(queue, false, false)));
    auto second = reserve(queue, false);
    auto third = reserve(queue, false);
    EXPECT_FALSE(granted(second));
    head.reset();
    EXPECT_TRUE(granted(second));
    EXPECT_FALSE(granted(third));
}

TEST(SessionMessageQueue, DroppingAWaitingTicketRemovesOnlyItsEntryAndWakesNobody)
{
    SessionMessageQueue queue;
    auto head = take_turn(reserve(queue, false, false));
    std::optional<QueueTicket> second(reserve(queue, false));
    auto third = reserve(queue, true);  // a Host message: ahead of the second
    EXPECT_EQ(queue.line_length(kSession), 3u);
    second.reset();
    EXPECT_EQ(queue.line_length(kSession), 2u);
    EXPECT_FALSE(granted(third));
    {
        // The move hands the entry to a local that ends with this block, so the head is released
        // here and not at the end of the test.
        auto released = std::move(head);
    }
    EXPECT_TRUE(granted(third));
}

TEST(SessionMessageQueue, ReleasingTheLastEntryRemovesTheLineAndTheNextReservationIsGrantedAtOnce)
{
    SessionMessageQueue queue;
    {
        auto ticket = take_turn(reserve(queue, false, false));
    }
    EXPECT_FALSE(queue.has_line(kSession));
    auto next = reserve(queue, false, false);
    EXPECT_TRUE(granted(next));
}

TEST(SessionMessageQueue, CancelPendingKeepsOnlyAnActiveHead)
{
    SessionMessageQueue queue;
    // Acquiring is what makes the head active and lets it outlast the cancellation below; a head
    // that is merely granted is removed like the rest.
    auto head = take_turn(reserve(queue, false, false));
    auto waiting = reserve(queue, false);
    auto host = reserve(queue, true);
    queue.cancel_pending(kSession);
    EXPECT_EQ(queue.line_length(kSession), 1u);
    for (auto* ticket : {&waiting, &host}) {
        auto failed = QueueTicket::acquire(std::move(*ticket), {});
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().code(), AgentClientErrorCode::Cancelled);
        EXPECT_EQ(failed.error().message(), "Message interrupted");
    }
    // Acquiring and dropping the cancelled tickets leaves the active head's entry in place.
    EXPECT_EQ(queue.line_length(kSession), 1u);
}

TEST(SessionMessageQueue, CancelPendingRemovesAGrantedHeadThatHasNotTakenUpItsTurn)
{
    SessionMessageQueue queue;
    // Granted at once, but acquire is not called before the cancellation, so the entire line goes.
    auto head = reserve(queue, false, false);
    auto behind = reserve(queue, false);
    queue.cancel_pending(kSession);
    EXPECT_FALSE(queue.has_line(kSession));
    auto failed = QueueTicket::acquire(std::move(head), {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "Message interrupted");
    EXPECT_FALSE(QueueTicket::acquire(std::move(behind), {}).has_value());
}

TEST(SessionMessageQueue, CancelPendingForASessionWithoutALineDoesNothing)
{
    SessionMessageQueue queue;
    queue.cancel_pending("nobody");
    EXPECT_FALSE(queue.has_line("nobody"));
}

TEST(SessionMessageQueue, AStoppedWaitReleasesItsPlace)
{
    SessionMessageQueue queue;
    auto head = take_turn(reserve(queue, false, false));
    auto waiting = reserve(queue, false);
    auto after = reserve(queue, false);
    // Declared before the thread that refers to it: the jthread is destroyed first and joins, so
    // the stop source outlives its use.
    std::stop_source stop;
    std::jthread stopper([&stop] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    auto stopped = QueueTicket::acquire(std::move(waiting), stop.get_token());
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().code(), AgentClientErrorCode::Cancelled);
    // The failed acquire took the ticket with it, so its place is gone and the head and the last
    // ticket remain. The head still has the turn, which is why the last one is not granted.
    EXPECT_EQ(queue.line_length(kSession), 2u);
    EXPECT_FALSE(granted(after));
}

TEST(SessionMessageQueue, AWaiterWakesWhenTheHeadIsReleasedOnAnotherThread)
{
    SessionMessageQueue queue;
    std::optional<QueueTicket> head(take_turn(reserve(queue, false, false)));
    auto waiting = reserve(queue, true);
    // The reference to the head stays valid because the jthread joins in its destructor, before
    // the head and the queue are destroyed.
    std::jthread releaser([&head] {
        std::this_thread::sleep_for(10ms);
        head.reset();
    });
    auto held = QueueTicket::acquire(std::move(waiting), {});
    EXPECT_TRUE(held.has_value());
}

}  // namespace
}  // namespace talvaro::discussion::session_message_queue_tests
