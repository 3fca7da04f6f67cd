/*
 * Passes one value between two move-only ends that share a reference-counted state guarded by one
 * mutex. send, or dropping the sender, closes the sending side, wakes a waiting receiver and
 * notifies attached observers; dropping the receiver wakes a sender blocked in wait_closed. A
 * moved-from end, like a sender after send, holds no state pointer and its methods answer without
 * one. The receiver keeps its pointer after taking the value, so later takes report Closed.
 */
#pragma once

// A single value handed from one thread to another. Dropping an unsent sender makes the
// receiver see Closed; dropping the receiver makes the sender see is_closed() and send() fail.

#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/select.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace talvaro::core {

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot();

namespace detail {

// The data fields are read and written under mutex. Both sides sleep on the same cv; waiters
// counts receivers and close_waiters counts senders in wait_closed, so each side notifies only
// when the other is asleep.
template <class T>
struct OneshotState {
    // Also true once the sender has closed without a value or the value was taken, so a receiver
    // does not sleep for something that cannot come. Call with the mutex held.
    bool receivable() const noexcept { return value.has_value() || !sender_open; }

    std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> value;
    bool sender_open = true;  // false once sent or dropped
    bool receiver_open = true;
    std::size_t waiters = 0;
    std::size_t close_waiters = 0;
    ObserverList observers;
};

}  // namespace detail

template <class T>
class OneshotSender {
public:
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept
    {
        if (this != &other) {
            // Closes the old channel first; replacing the pointer alone would leave its receiver
            // waiting with no sender to close it.
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneshotSender(const OneshotSender&) = delete;
    OneshotSender& operator=(const OneshotSender&) = delete;
    ~OneshotSender() { release(); }

    // Delivers the value; false (the value dropped) when the receiver is gone or a value was
    // already sent.
    [[nodiscard]] bool send(T value);

    // The receiver is gone (or this sender is spent).
    bool is_closed() const;

    // Waits until the receiver is gone: true then, false when `token` stops first.
    [[nodiscard]] bool wait_closed(std::stop_token token) const;

private:
    friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) noexcept : state_(std::move(state)) {}
    void release() noexcept;

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
public:
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept
    {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneshotReceiver(const OneshotReceiver&) = delete;
    OneshotReceiver& operator=(const OneshotReceiver&) = delete;
    ~OneshotReceiver() { release(); }

    // Closed when the sender was dropped unsent, or the value was already taken. A stop
    // request wins over a value that is there; a deadline does not.
    Result<T, RecvError> wait();
    Result<T, RecvError> wait(std::stop_token token);
    Result<T, RecvError> wait_until(std::chrono::steady_clock::time_point deadline, std::stop_token token = {});
    template <class Rep, class Period>
    Result<T, RecvError> wait_for(std::chrono::duration<Rep, Period> timeout, std::stop_token token = {})
    {
        // Fixed to one absolute deadline here, so early wake-ups do not lengthen the wait.
        return wait_until(std::chrono::steady_clock::now() + timeout, std::move(token));
    }
    // Never waits: Empty while the sender may still send.
    Result<T, RecvError> try_take();

    // Selectable: ready once a value is there or the sender is gone.
    bool select_ready() const;
    void select_attach(detail::Notifier& notifier) const;
    void select_detach(detail::Notifier& notifier) const;

private:
    friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) noexcept : state_(std::move(state)) {}
    void release() noexcept;
    Result<T, RecvError> wait_impl(std::optional<std::chrono::steady_clock::time_point> deadline,
                                   std::stop_token token);
    Result<T, RecvError> take_locked();

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot()
{
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

// ---------------------------------------------------------------------------------------------

template <class T>
void OneshotSender<T>::release() noexcept
{
    if (!state_)
        return;
    // The local pointer keeps the state alive through the notify below, even if the receiver goes
    // away as soon as the lock is released.
    auto state = std::move(state_);
    std::unique_lock lock(state->mutex);
    state->sender_open = false;
    // Runs under the mutex that select_detach also takes, so this call cannot overlap the removal
    // of a notifier.
    state->observers.notify_all();
    const bool waiting = state->waiters != 0;
    lock.unlock();
    if (waiting)
        state->cv.notify_all();
}

template <class T>
bool OneshotSender<T>::send(T value)
{
    if (!state_)
        return false;
    // The sender is spent from here on, whatever the result: a second send returns false and
    // is_closed returns true.
    auto state = std::move(state_);
    std::unique_lock lock(state->mutex);
    if (!state->receiver_open) {
        state->sender_open = false;
        lock.unlock();
        return false;  // `value` is dropped outside the lock
    }
    state->value.emplace(std::move(value));
    // The state stays receivable through its value; once that is taken, this flag makes the next
    // take report Closed instead of Empty.
    state->sender_open = false;
    state->observers.notify_all();
    const bool waiting = state->waiters != 0;
    lock.unlock();
    if (waiting)
        state->cv.notify_all();
    return true;
}

template <class T>
bool OneshotSender<T>::is_closed() const
{
    if (!state_)
        return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_open;
}

template <class T>
bool OneshotSender<T>::wait_closed(std::stop_token token) const
{
    if (!state_)
        return true;
    auto& state = *state_;
    // Taking the mutex puts the notify either before the waiter's stop check or after it has gone
    // to sleep; without it, a stop between the check and the wait would be missed.
    auto wake = [&state] {
        std::lock_guard guard(state.mutex);
        state.cv.notify_all();
    };
    std::optional<std::stop_callback<decltype(wake)>> on_stop;
    // Registered before locking, because an already stopped token runs wake at once on this thread
    // and wake locks the mutex. Being declared before lock, the callback is also destroyed after
    // the unlock; its destructor may have to wait for a running wake that needs the mutex.
    if (token.stop_possible())
        on_stop.emplace(token, wake);
    std::unique_lock lock(state.mutex);
    // The receiver's departure is tested first, so here it beats a stop request, unlike a value in
    // wait_impl.
    while (state.receiver_open) {
        if (token.stop_requested())
            return false;
        ++state.close_waiters;
        state.cv.wait(lock);
        --state.close_waiters;
    }
    return true;
}

template <class T>
void OneshotReceiver<T>::release() noexcept
{
    if (!state_)
        return;
    auto state = std::move(state_);
    // Holds an untaken value until the function ends, so that its destructor runs with the mutex
    // free.
    std::optional<T> dropped;
    std::unique_lock lock(state->mutex);
    state->receiver_open = false;
    dropped = std::move(state->value);
    // A moved-from optional still counts as holding a value, so it has to be emptied explicitly.
    state->value.reset();
    const bool waiting = state->close_waiters != 0;
    lock.unlock();
    if (waiting)
        state->cv.notify_all();
}

template <class T>
Result<T, RecvError> OneshotReceiver<T>::take_locked()
{
    auto& state = *state_;
    // The value is looked at before sender_open, because send closes the sending side while its
    // value still waits here. The caller holds the mutex.
    if (state.value) {
        T value = std::move(*state.value);
        state.value.reset();
        return value;
    }
    return std::unexpected(state.sender_open ? RecvError::Empty : RecvError::Closed);
}

template <class T>
Result<T, RecvError> OneshotReceiver<T>::try_take()
{
    if (!state_)
        return std::unexpected(RecvError::Closed);
    std::lock_guard lock(state_->mutex);
    return take_locked();
}

template <class T>
Result<T, RecvError> OneshotReceiver<T>::wait()
{
    return wait_impl(std::nullopt, {});
}

template <class T>
Result<T, RecvError> OneshotReceiver<T>::wait(std::stop_token token)
{
    return wait_impl(std::nullopt, std::move(token));
}

template <class T>
Result<T, RecvError> OneshotReceiver<T>::wait_until(std::chrono::steady_clock::time_point deadline,
                                                    std::stop_token token)
{
    return wait_impl(deadline, std::move(token));
}

template <class T>
Result<T, RecvError> OneshotReceiver<T>::wait_impl(std::optional<std::chrono::steady_clock::time_point> deadline,
                                                   std::stop_token token)
{
    if (!state_)
        return std::unexpected(RecvError::Closed);
    auto& state = *state_;
    {
        // Answers without registering a stop callback when there is nothing to wait for.
        std::lock_guard lock(state.mutex);
        if (token.stop_requested())
            return std::unexpected(RecvError::Stopped);
        if (state.receivable())
            return take_locked();
    }
    auto wake = [&state] {
        std::lock_guard guard(state.mutex);
        state.cv.notify_all();
    };
    std::optional<std::stop_callback<decltype(wake)>> on_stop;
    if (token.stop_possible())
        on_stop.emplace(token, wake);
    std::unique_lock lock(state.mutex);
    for (;;) {
        if (token.stop_requested())
            return std::unexpected(RecvError::Stopped);
        if (state.receivable())
            return take_locked();
        ++state.waiters;
        bool timed_out = false;
        if (deadline)
            timed_out = state.cv.wait_until(lock, *deadline) == std::cv_status::timeout;
        else
            state.cv.wait(lock);
        --state.waiters;
        // A value, close or stop that arrives as the deadline passes is left to the checks at the
        // top of the loop. A deadline already in the past therefore still yields a value that is
        // there, and Timeout otherwise.
        if (timed_out && !state.receivable() && !token.stop_requested())
            return std::unexpected(RecvError::Timeout);
    }
}

template <class T>
bool OneshotReceiver<T>::select_ready() const
{
    // A moved-from receiver counts as ready, since try_take answers it at once with Closed.
    if (!state_)
        return true;
    std::lock_guard lock(state_->mutex);
    return state_->receivable();
}

template <class T>
void OneshotReceiver<T>::select_attach(detail::Notifier& notifier) const
{
    if (!state_)
        return;
    std::lock_guard lock(state_->mutex);
    // Attaching does not look for a value that is already there; select_ready has to be asked for
    // that.
    state_->observers.add(&notifier);
}

template <class T>
void OneshotReceiver<T>::select_detach(detail::Notifier& notifier) const
{
    if (!state_)
        return;
    std::lock_guard lock(state_->mutex);
    state_->observers.remove(&notifier);
}

}  // namespace talvaro::core
