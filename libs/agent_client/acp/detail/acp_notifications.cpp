/*
 * Keeps a table of waits and ends each with a matching notification, a timeout, a connection
 * failure or a withdrawal. Each of these paths takes the entry out of the table under the lock, so
 * only one of them can settle a wait. Answers are sent and timers destroyed after the lock is
 * released, because a timer's callback takes the same lock.
 */
#include "agent_client/acp/detail/acp_notifications.hpp"

#include <vector>

namespace talvaro::agent_client {

AcpNotificationWait::AcpNotificationWait(std::weak_ptr<AcpNotifications> registry, std::uint64_t id,
                                         core::OneshotReceiver<NotificationResult> receiver)
    : registry_(std::move(registry)), id_(id), receiver_(std::move(receiver))
{
}

AcpNotificationWait::~AcpNotificationWait()
{
    // Does nothing for a wait that has ended: its entry is gone and ids are not reused. A
    // moved-from object has an empty registry pointer, so it withdraws nothing.
    cancel();
}

NotificationResult AcpNotificationWait::result(std::stop_token stop)
{
    auto value = receiver_.wait(std::move(stop));
    // Covers a stop as well as a sender dropped by withdraw(). After a stop the entry stays
    // registered until this object is cancelled or destroyed, or another path ends the wait.
    if (!value)
        return std::unexpected(
            NotificationError{NotificationError::Kind::Cancelled, std::string("ACP notification wait was cancelled")});
    return std::move(*value);
}

void AcpNotificationWait::cancel()
{
    if (auto registry = registry_.lock())
        registry->withdraw(id_);
}

std::shared_ptr<AcpNotifications> AcpNotifications::create()
{
    // The constructor is private, so make_shared cannot reach it. Shared ownership is required
    // because wait() hands out weak_from_this().
    return std::shared_ptr<AcpNotifications>(new AcpNotifications());
}

AcpNotificationWait AcpNotifications::wait(std::string method, Predicate predicate, std::chrono::milliseconds timeout)
{
    auto [sender, receiver] = core::oneshot<NotificationResult>();
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = ++counter_;
        // Stored with an empty timer before the real one starts, so that even a very short timeout
        // finds its entry.
        pending_.insert_or_assign(id, Entry{std::move(method), std::move(predicate), std::move(sender), core::Timer()});
        count_.store(pending_.size(), std::memory_order_release);
    }
    // The timer starts outside the lock: its callback takes the lock.
    core::Timer timer(timeout, [weak = weak_from_this(), id] {
        // The weak pointer keeps a running timer from prolonging the registry's life.
        if (auto self = weak.lock())
            self->time_out(id);
    });
    {
        std::lock_guard lock(mutex_);
        // Looked up again because the wait may have been answered or timed out, and its entry
        // erased, between the two locked blocks.
        auto it = pending_.find(id);
        if (it != pending_.end()) {
            it->second.timer = std::move(timer);
            timer = core::Timer();
        }
    }
    // `timer` is empty here unless the wait already ended; then it is cancelled on leaving.
    return AcpNotificationWait(weak_from_this(), id, std::move(receiver));
}

void AcpNotifications::time_out(std::uint64_t id)
{
    std::optional<Entry> entry;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(id);
        if (it == pending_.end())
            return;
        entry.emplace(std::move(it->second));
        pending_.erase(it);
        count_.store(pending_.size(), std::memory_order_release);
    }
    // A wait already withdrawn needs no answer.
    core::discard(entry->sender.send(std::unexpected(
        NotificationError{NotificationError::Kind::TimedOut, "ACP notification timed out: " + entry->method})));
    // Destroying the entry's own timer from inside its callback is allowed.
}

void AcpNotifications::receive(const RpcMessageView& message)
{
    if (!message.method || count_.load(std::memory_order_acquire) == 0)
        return;
    static const nlohmann::json kNull;
    // Missing params are shown to the predicates as JSON null, and a match then delivers null.
    const nlohmann::json& params = message.params ? *message.params : kNull;
    std::vector<Entry> matched;
    {
        std::lock_guard lock(mutex_);
        for (auto it = pending_.begin(); it != pending_.end();) {
            // An empty predicate matches nothing; calling it would throw. The scan goes on after a
            // match, so one notification can complete several waits, each with its own copy of the
            // params.
            if (it->second.method == *message.method && it->second.predicate && it->second.predicate(params)) {
                matched.push_back(std::move(it->second));
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
        count_.store(pending_.size(), std::memory_order_release);
    }
    for (auto& entry : matched)
        // A wait already withdrawn needs no answer.
        core::discard(entry.sender.send(params));
    // The matched entries' timers are cancelled as they go, outside the lock.
}

void AcpNotifications::fail(std::string_view text)
{
    fail_all(NotificationError{NotificationError::Kind::ConnectionEnded, std::string(text)});
}

void AcpNotifications::fail(const AgentClientError& failure)
{
    fail_all(NotificationError{NotificationError::Kind::ConnectionFailed, failure.message(), failure});
}

void AcpNotifications::fail_all(const NotificationError& error)
{
    std::map<std::uint64_t, Entry> taken;
    {
        std::lock_guard lock(mutex_);
        // Takes all current waits in one step. The registry is not closed by this: a wait
        // registered later runs its own course.
        taken.swap(pending_);
        count_.store(0, std::memory_order_release);
    }
    for (auto& [id, entry] : taken)
        // A wait already withdrawn needs no answer.
        core::discard(entry.sender.send(std::unexpected(error)));
}

void AcpNotifications::withdraw(std::uint64_t id)
{
    // Declared before the lock so that it is destroyed after the unlock. That destroys the timer
    // outside the mutex and drops the sender unsent, which result() reports as cancelled.
    std::optional<Entry> entry;
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end())
        return;
    entry.emplace(std::move(it->second));
    pending_.erase(it);
    count_.store(pending_.size(), std::memory_order_release);
}

std::size_t AcpNotifications::size() const
{
    std::lock_guard lock(mutex_);
    return pending_.size();
}

}  // namespace talvaro::agent_client
