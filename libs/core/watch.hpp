#pragma once

// A current value with change notification. One sender (move-only) replaces or edits the value;
// receivers (copyable, each with its own "seen" mark) read it and wait for changes. When the
// sender is gone, a receiver that has seen the last value gets Closed from its waits. Reading
// through a moved-from handle (borrow, subscribe) is not allowed.

#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/select.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace talvaro::core {

template <class T>
class WatchSender;
template <class T>
class WatchReceiver;

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial);

namespace detail {

template <class T>
struct WatchState {
    explicit WatchState(T initial) : value(std::move(initial)) {}

    std::mutex mutex;
    std::condition_variable cv;
    T value;
    std::uint64_t version = 0;
    bool sender_open = true;
    std::size_t receivers = 1;
    std::size_t waiters = 0;
    ObserverList observers;
    // Run once, after the lock is released, by the next publication or the sender's end.
    std::vector<std::move_only_function<void()>> continuations;
};

inline void run_continuations(std::vector<std::move_only_function<void()>>& due)
{
    for (auto& then : due)
        then();
}

}  // namespace detail

template <class T>
class WatchSender {
public:
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&& other) noexcept
    {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    WatchSender(const WatchSender&) = delete;
    WatchSender& operator=(const WatchSender&) = delete;
    ~WatchSender() { release(); }

    // Replaces the value and marks it changed for every receiver, whether or not any exist.
    void send(T value);

    // Edits the value in place and marks it changed. `edit` runs under the watch's lock: it
    // must not call back into this watch.
    template <class F>
    void send_modify(F&& edit);

    T borrow() const;
    bool has_receivers() const;
    WatchReceiver<T> subscribe() const;

private:
    friend std::pair<WatchSender<T>, WatchReceiver<T>> watch<T>(T);
    explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) noexcept : state_(std::move(state)) {}
    void release() noexcept;
    void publish_locked(std::unique_lock<std::mutex>& lock);

    std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
class WatchReceiver {
public:
    WatchReceiver(const WatchReceiver& other) noexcept : state_(other.state_), seen_(other.seen_) { add_receiver(); }
    WatchReceiver(WatchReceiver&&) noexcept = default;
    WatchReceiver& operator=(const WatchReceiver& other) noexcept
    {
        if (this != &other) {
            WatchReceiver copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    WatchReceiver& operator=(WatchReceiver&& other) noexcept
    {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
            seen_ = other.seen_;
        }
        return *this;
    }
    ~WatchReceiver() { release(); }

    // A copy of the current value; does not mark it seen.
    T borrow() const;
    // A copy of the current value, marked seen.
    T borrow_and_update();
    // A value this receiver has not seen is there.
    bool has_changed() const;
    // The sender is gone.
    bool is_closed() const;

    // Waits for a value not yet seen and marks it seen. Closed when the sender is gone and
    // nothing unseen remains. A stop request wins; a deadline does not.
    Result<void, RecvError> changed(std::stop_token token = {});
    Result<void, RecvError> changed_until(std::chrono::steady_clock::time_point deadline, std::stop_token token = {});

    // Waits until `pred(value)` holds (checking the current value first) and returns that value,
    // marked seen. `pred` runs on a copy, outside the lock. Closed when the sender is gone and
    // the last value fails `pred`.
    template <class Pred>
    Result<T, RecvError> wait_for(Pred pred, std::stop_token token = {});
    template <class Pred>
    Result<T, RecvError> wait_for(Pred pred, std::chrono::steady_clock::time_point deadline,
                                  std::stop_token token = {});
    template <class Pred, class Rep, class Period>
    Result<T, RecvError> wait_for(Pred pred, std::chrono::duration<Rep, Period> timeout, std::stop_token token = {})
    {
        return wait_for(std::move(pred), std::chrono::steady_clock::now() + timeout, std::move(token));
    }

    // Selectable: ready when an unseen value is there or the sender is gone.
    bool select_ready() const;
    void select_attach(detail::Notifier& notifier) const;
    void select_detach(detail::Notifier& notifier) const;

    // Runs `then` once, outside the watch's lock: at once on this thread when a value this
    // receiver has not seen is there or the sender is gone, else on the thread that next
    // publishes a value or lets the sender go. Made for starting a task only once what it waits
    // for is there, instead of a thread waiting for it. `then` is kept until it runs, so what it
    // owns must not keep the sender alive.
    void when_changed(std::move_only_function<void()> then) const;

private:
    friend std::pair<WatchSender<T>, WatchReceiver<T>> watch<T>(T);
    friend class WatchSender<T>;
    WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen) noexcept
        : state_(std::move(state)), seen_(seen)
    {
    }
    void add_receiver() noexcept;
    void release() noexcept;
    Result<void, RecvError> changed_impl(std::optional<std::chrono::steady_clock::time_point> deadline,
                                         std::stop_token token);
    template <class Pred>
    Result<T, RecvError> wait_for_impl(Pred& pred, std::optional<std::chrono::steady_clock::time_point> deadline,
                                       std::stop_token token);

    std::shared_ptr<detail::WatchState<T>> state_;
    std::uint64_t seen_ = 0;
};

// The initial value counts as seen by the first receiver.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial)
{
    auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
    return {WatchSender<T>(state), WatchReceiver<T>(state, 0)};
}

// ---------------------------------------------------------------------------------------------

template <class T>
void WatchSender<T>::release() noexcept
{
    if (!state_)
        return;
    auto state = std::move(state_);
    std::unique_lock lock(state->mutex);
    state->sender_open = false;
    state->observers.notify_all();
    const bool waiting = state->waiters != 0;
    auto due = std::move(state->continuations);
    lock.unlock();
    if (waiting)
        state->cv.notify_all();
    detail::run_continuations(due);
}

template <class T>
void WatchSender<T>::publish_locked(std::unique_lock<std::mutex>& lock)
{
    auto& state = *state_;
    ++state.version;
    state.observers.notify_all();
    const bool waiting = state.waiters != 0;
    auto due = std::move(state.continuations);  // leaves the list empty
    lock.unlock();
    if (waiting)
        state.cv.notify_all();
    detail::run_continuations(due);
}

template <class T>
void WatchSender<T>::send(T value)
{
    if (!state_)
        return;
    std::unique_lock lock(state_->mutex);
    using std::swap;
    swap(state_->value, value);
    publish_locked(lock);
    // The old value, now in `value`, is destroyed outside the lock.
}

template <class T>
template <class F>
void WatchSender<T>::send_modify(F&& edit)
{
    if (!state_)
        return;
    std::unique_lock lock(state_->mutex);
    std::forward<F>(edit)(state_->value);
    publish_locked(lock);
}

template <class T>
T WatchSender<T>::borrow() const
{
    std::lock_guard lock(state_->mutex);
    return state_->value;
}

template <class T>
bool WatchSender<T>::has_receivers() const
{
    if (!state_)
        return false;
    std::lock_guard lock(state_->mutex);
    return state_->receivers != 0;
}

template <class T>
WatchReceiver<T> WatchSender<T>::subscribe() const
{
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return WatchReceiver<T>(state_, state_->version);
}

template <class T>
void WatchReceiver<T>::add_receiver() noexcept
{
    if (!state_)
        return;
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
}

template <class T>
void WatchReceiver<T>::release() noexcept
{
    if (!state_)
        return;
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    --state->receivers;
}

template <class T>
T WatchReceiver<T>::borrow() const
{
    std::lock_guard lock(state_->mutex);
    return state_->value;
}

template <class T>
T WatchReceiver<T>::borrow_and_update()
{
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
}

template <class T>
bool WatchReceiver<T>::has_changed() const
{
    if (!state_)
        return false;
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
}

template <class T>
bool WatchReceiver<T>::is_closed() const
{
    if (!state_)
        return true;
    std::lock_guard lock(state_->mutex);
    return !state_->sender_open;
}

template <class T>
Result<void, RecvError> WatchReceiver<T>::changed(std::stop_token token)
{
    return changed_impl(std::nullopt, std::move(token));
}

template <class T>
Result<void, RecvError> WatchReceiver<T>::changed_until(std::chrono::steady_clock::time_point deadline,
                                                        std::stop_token token)
{
    return changed_impl(deadline, std::move(token));
}

template <class T>
Result<void, RecvError> WatchReceiver<T>::changed_impl(std::optional<std::chrono::steady_clock::time_point> deadline,
                                                       std::stop_token token)
{
    if (!state_)
        return std::unexpected(RecvError::Closed);
    auto& state = *state_;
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
        if (state.version != seen_) {
            seen_ = state.version;
            return {};
        }
        if (!state.sender_open)
            return std::unexpected(RecvError::Closed);
        ++state.waiters;
        bool timed_out = false;
        if (deadline)
            timed_out = state.cv.wait_until(lock, *deadline) == std::cv_status::timeout;
        else
            state.cv.wait(lock);
        --state.waiters;
        if (timed_out && state.version == seen_ && state.sender_open && !token.stop_requested())
            return std::unexpected(RecvError::Timeout);
    }
}

template <class T>
template <class Pred>
Result<T, RecvError> WatchReceiver<T>::wait_for(Pred pred, std::stop_token token)
{
    return wait_for_impl(pred, std::nullopt, std::move(token));
}

template <class T>
template <class Pred>
Result<T, RecvError> WatchReceiver<T>::wait_for(Pred pred, std::chrono::steady_clock::time_point deadline,
                                                std::stop_token token)
{
    return wait_for_impl(pred, deadline, std::move(token));
}

template <class T>
template <class Pred>
Result<T, RecvError> WatchReceiver<T>::wait_for_impl(Pred& pred,
                                                     std::optional<std::chrono::steady_clock::time_point> deadline,
                                                     std::stop_token token)
{
    if (!state_)
        return std::unexpected(RecvError::Closed);
    if (token.stop_requested())
        return std::unexpected(RecvError::Stopped);
    T current = borrow_and_update();
    for (;;) {
        if (pred(static_cast<const T&>(current)))
            return current;
        auto next = deadline ? changed_until(*deadline, token) : changed(token);
        if (!next)
            return std::unexpected(next.error());
        current = borrow_and_update();
    }
}

template <class T>
bool WatchReceiver<T>::select_ready() const
{
    if (!state_)
        return true;
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_ || !state_->sender_open;
}

template <class T>
void WatchReceiver<T>::select_attach(detail::Notifier& notifier) const
{
    if (!state_)
        return;
    std::lock_guard lock(state_->mutex);
    state_->observers.add(&notifier);
}

template <class T>
void WatchReceiver<T>::select_detach(detail::Notifier& notifier) const
{
    if (!state_)
        return;
    std::lock_guard lock(state_->mutex);
    state_->observers.remove(&notifier);
}

template <class T>
void WatchReceiver<T>::when_changed(std::move_only_function<void()> then) const
{
    if (state_) {
        std::lock_guard lock(state_->mutex);
        if (state_->version == seen_ && state_->sender_open) {
            state_->continuations.push_back(std::move(then));
            return;
        }
    }
    then();
}

}  // namespace talvaro::core
