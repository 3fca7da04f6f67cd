#pragma once

// One bounded line of messages per agent session. A sender reserves a place, waits for its turn,
// delivers while it holds its ticket, and hands the turn on by dropping the ticket. Host messages
// are served before other waiting messages, never before the one being delivered.
//
// Lock rules: the queue's mutex guards only the map and line updates of one call, never a wait.
// A grant is sent with the mutex held (queue, then one-shot), and the woken owner takes the mutex
// again to mark itself active, so a grant and an interruption are ordered by it.

#include "agent_client/agent_client_error.hpp"
#include "core/oneshot.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace talvaro::discussion {

inline constexpr std::size_t kSessionQueueLimit = 32;
inline constexpr std::string_view kQueueFullMessage =
    "This Member's message queue is full. Please wait before sending another message.";
inline constexpr std::string_view kMessageInterruptedMessage = "Message interrupted";
inline constexpr std::string_view kQueueClosedMessage = "Message queue closed.";
inline constexpr std::string_view kMessageAbandonedMessage = "Message abandoned";

using QueueGrant = core::Result<void, agent_client::AgentClientError>;

namespace detail {
struct SessionQueueState;
}

class QueueTicket;

// A shared handle: copies refer to the same queue.
class SessionMessageQueue {
public:
    SessionMessageQueue();

    struct Reservation;
    // Never waits. Busy with the full-queue message when the line holds 32 entries.
    core::Result<Reservation, agent_client::AgentClientError> reserve(std::string session_id, bool host);

    // Fails every message of the session that has not taken up its turn with "Message interrupted";
    // only an active head is kept.
    void cancel_pending(std::string_view session_id);

    // The number of entries in the session's line (0 when it has none).
    std::size_t line_length(std::string_view session_id) const;
    // Whether the session has a line at all.
    bool has_line(std::string_view session_id) const;

private:
    std::shared_ptr<detail::SessionQueueState> state_;
};

// The owned proof of a place in a line. Dropping it releases the place: the head's release grants
// the next entry, any other entry's release wakes nobody.
class QueueTicket {
public:
    QueueTicket(QueueTicket&& other) noexcept;
    QueueTicket& operator=(QueueTicket&& other) noexcept;
    QueueTicket(const QueueTicket&) = delete;
    QueueTicket& operator=(const QueueTicket&) = delete;
    ~QueueTicket();

    // Waits for the turn; on success the ticket holds it (its entry is active). On failure the
    // ticket has been released: "Message interrupted" (Cancelled), "Message queue closed."
    // (StreamFailure), or "Message abandoned" (Cancelled) when `token` stopped the wait.
    static core::Result<QueueTicket, agent_client::AgentClientError> acquire(QueueTicket ticket, std::stop_token token);

    const std::string& session_id() const noexcept { return session_id_; }

    // Selectable: ready once the turn was granted or refused, so a wait can take the turn and
    // another event as the first of several. Valid until acquire.
    const core::OneshotReceiver<QueueGrant>& grant_signal() const noexcept { return *grant_; }

private:
    friend class SessionMessageQueue;
    struct Token {
        char unused = 0;  // entries are found by this object's address, never by value
    };
    QueueTicket(std::optional<core::OneshotReceiver<QueueGrant>> grant, std::string session_id,
                std::shared_ptr<detail::SessionQueueState> queue, std::shared_ptr<const Token> token);
    void release() noexcept;

    std::optional<core::OneshotReceiver<QueueGrant>> grant_;
    std::string session_id_;
    std::shared_ptr<detail::SessionQueueState> queue_;
    std::shared_ptr<const Token> token_;
};

struct SessionMessageQueue::Reservation {
    QueueTicket ticket;
    bool queued = false;  // the line already held an entry, so the message waits
};

}  // namespace talvaro::discussion
