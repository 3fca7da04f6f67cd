/*
 * Keeps one line of waiting messages per session and lets one at a time have the turn. The entry
 * at the front holds the turn; reserve grants it at once in an empty line, and a ticket's release
 * grants it to the next entry. A caller reserves a ticket, acquires the turn with it and keeps it
 * until the work is done, since dropping the ticket is what passes the turn on. Tickets share the
 * state with the queue and find their entry by token, with changes to the lines made under one
 * mutex.
 */
#include "discussion/session_message_queue.hpp"

#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace talvaro::discussion {

using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;

namespace detail {

// One place in line. `token` is compared by address only and matches exactly one ticket. `active`
// is set by QueueTicket::acquire, so a front entry can be granted but not yet active.
struct Waiting {
    std::optional<core::OneshotSender<QueueGrant>> grant;  // taken when used
    std::shared_ptr<const void> token;
    bool host = false;
    bool active = false;
};

// Sessions without messages have no entry in the map: whoever empties a line erases it.
struct SessionQueueState {
    std::mutex mutex;
    std::map<std::string, std::deque<Waiting>, std::less<>> lines;
};

}  // namespace detail

namespace {

AgentClientError interrupted()
{
    return AgentClientError(AgentClientErrorCode::Cancelled, std::string(kMessageInterruptedMessage));
}

// With the queue's mutex held.
void grant(detail::Waiting& entry, QueueGrant answer)
{
    // Already answered: cancel_pending may come upon a front entry that was granted its turn but
    // has not taken it up.
    if (!entry.grant)
        return;
    auto sender = std::move(*entry.grant);
    entry.grant.reset();
    // A receiver already gone (its ticket is being dropped) needs no answer.
    core::discard(sender.send(std::move(answer)));
}

}  // namespace

SessionMessageQueue::SessionMessageQueue() : state_(std::make_shared<detail::SessionQueueState>()) {}

core::Result<SessionMessageQueue::Reservation, AgentClientError> SessionMessageQueue::reserve(std::string session_id,
                                                                                              bool host)
{
    auto [grant_sender, grant_receiver] = core::oneshot<QueueGrant>();
    auto token = std::make_shared<const QueueTicket::Token>();
    bool queued = false;
    {
        std::lock_guard lock(state_->mutex);
        auto& line = state_->lines[session_id];
        const std::size_t n = line.size();
        // The count includes the message that holds the turn, not just those waiting.
        if (n >= kSessionQueueLimit)
            return std::unexpected(AgentClientError(AgentClientErrorCode::Busy, std::string(kQueueFullMessage)));
        std::size_t index = n;
        if (host) {
            index = n;
            // A host message goes ahead of the other waiting messages but behind earlier host
            // ones. Starting at 1 keeps it from displacing the front, which has the turn: in [A,
            // host, B, C] a new host message gets index 2, between the first host one and B.
            for (std::size_t i = 1; i < n; ++i) {
                if (!line[i].host) {
                    index = i;
                    break;
                }
            }
        }
        line.insert(line.begin() + static_cast<std::ptrdiff_t>(index),
                    detail::Waiting{std::move(grant_sender), token, host, false});
        // Nobody is ahead whose release could grant the turn, so it is granted here.
        if (n == 0)
            grant(line.front(), {});
        queued = n != 0;
    }
    return Reservation{QueueTicket(std::move(grant_receiver), std::move(session_id), state_, std::move(token)), queued};
}

// Refuses everything but a delivery already under way. A front entry that was granted but is not
// active is removed as well; its ticket finds no entry in acquire and reports the interruption
// there.
void SessionMessageQueue::cancel_pending(std::string_view session_id)
{
    std::deque<detail::Waiting> removed;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->lines.find(session_id);
        if (it == state_->lines.end())
            return;
        auto& line = it->second;
        const std::size_t keep = !line.empty() && line.front().active ? 1 : 0;
        while (line.size() > keep) {
            removed.push_back(std::move(line[keep]));
            line.erase(line.begin() + static_cast<std::ptrdiff_t>(keep));
            grant(removed.back(), std::unexpected(interrupted()));
        }
        if (line.empty())
            state_->lines.erase(it);
    }
    // `removed` is dropped outside the lock.
}

// Counts the front entry too, whether active or not.
std::size_t SessionMessageQueue::line_length(std::string_view session_id) const
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->lines.find(session_id);
    return it == state_->lines.end() ? 0 : it->second.size();
}

bool SessionMessageQueue::has_line(std::string_view session_id) const
{
    std::lock_guard lock(state_->mutex);
    return state_->lines.contains(session_id);
}

QueueTicket::QueueTicket(std::optional<core::OneshotReceiver<QueueGrant>> grant, std::string session_id,
                         std::shared_ptr<detail::SessionQueueState> queue, std::shared_ptr<const Token> token)
    : grant_(std::move(grant)), session_id_(std::move(session_id)), queue_(std::move(queue)), token_(std::move(token))
{
}

// A moved-from optional stays engaged, so grant_ is exchanged for nullopt; the shared pointers
// become null by the move. The emptied ticket therefore releases nothing when destroyed.
QueueTicket::QueueTicket(QueueTicket&& other) noexcept
    : grant_(std::exchange(other.grant_, std::nullopt)), session_id_(std::move(other.session_id_)),
      queue_(std::move(other.queue_)), token_(std::move(other.token_))
{
}

QueueTicket& QueueTicket::operator=(QueueTicket&& other) noexcept
{
    if (this != &other) {
        // Gives up this ticket's own place first, or its entry would stay in line with no ticket
        // left to remove it.
        release();
        grant_ = std::exchange(other.grant_, std::nullopt);
        session_id_ = std::move(other.session_id_);
        queue_ = std::move(other.queue_);
        token_ = std::move(other.token_);
    }
    return *this;
}

QueueTicket::~QueueTicket()
{
    release();
}

void QueueTicket::release() noexcept
{
    // Taking both pointers out makes a second call do nothing.
    auto queue = std::move(queue_);
    auto token = std::move(token_);
    grant_.reset();
    if (!queue || !token)
        return;
    // Declared before the lock, so that it is destroyed after the mutex is unlocked.
    std::optional<detail::Waiting> removed;
    std::lock_guard lock(queue->mutex);
    auto it = queue->lines.find(session_id_);
    if (it == queue->lines.end())
        return;
    auto& line = it->second;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i].token.get() != token.get())
            continue;
        removed.emplace(std::move(line[i]));
        line.erase(line.begin() + static_cast<std::ptrdiff_t>(i));
        // Only the front entry has a turn to pass on; leaving from further back changes nobody's
        // turn.
        if (i == 0 && !line.empty())
            grant(line.front(), {});
        break;
    }
    if (line.empty())
        queue->lines.erase(it);
}

// Takes the ticket by value, so every failure drops it, which leaves the line and passes on a turn
// already granted.
core::Result<QueueTicket, AgentClientError> QueueTicket::acquire(QueueTicket ticket, std::stop_token token)
{
    if (!ticket.grant_)
        return std::unexpected(AgentClientError(AgentClientErrorCode::StreamFailure, std::string(kQueueClosedMessage)));
    auto answer = ticket.grant_->wait(token);
    ticket.grant_.reset();
    if (!answer) {
        if (answer.error() == core::RecvError::Stopped)
            return std::unexpected(
                AgentClientError(AgentClientErrorCode::Cancelled, std::string(kMessageAbandonedMessage)));
        return std::unexpected(AgentClientError(AgentClientErrorCode::StreamFailure, std::string(kQueueClosedMessage)));
    }
    if (!*answer)
        return std::unexpected(std::move(answer->error()));
    {
        // A grant alone is not enough: between the grant and this lock, cancel_pending may have
        // removed the entry. Marking it active under the same lock settles which of the two came
        // first.
        std::lock_guard lock(ticket.queue_->mutex);
        auto it = ticket.queue_->lines.find(ticket.session_id_);
        if (it != ticket.queue_->lines.end()) {
            for (auto& entry : it->second) {
                if (entry.token.get() == ticket.token_.get()) {
                    entry.active = true;
                    // Moving the ticket out while the lock is held is fine, as the move
                    // constructor does not take the mutex.
                    return ticket;
                }
            }
        }
    }
    return std::unexpected(interrupted());
}

}  // namespace talvaro::discussion
