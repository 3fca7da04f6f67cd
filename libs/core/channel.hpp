#pragma once

// Multi-producer channels, bounded (senders wait while full) or unbounded. Sender is copyable;
// when its last copy is gone the receiver sees the end once the queue is drained. Receiver is
// move-only; when it is gone (or closed) senders see Closed, and its destruction drops whatever
// is still queued. A Receiver may be shared by reference between consumer threads.
//
// A bounded channel counts slots, not values: send_batch puts every value it is given into one
// slot, received one by one or all at once (recv_batch, drain_into); the slot's room comes back
// once its last value is taken. A std::vector sent into an empty channel is kept as it is, and a
// reader that takes all of it into an empty std::vector gets that vector, its values unmoved; the
// sender's vector comes back empty with the room of an earlier batch.
//
// Every blocking call has a stop-token and a deadline form. A stop request wins over a queued
// value; a deadline does not (a value there at the deadline is taken). On failure a send leaves
// the value with the caller (an rvalue argument is moved from only on success).

#include "core/result.hpp"
#include "core/select.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

namespace talvaro::core {

enum class ChannelError { Closed, Full, Timeout, Stopped };
enum class RecvError { Closed, Empty, Timeout, Stopped };

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
class WeakSender;

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity);
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel();

namespace detail {

// A FIFO ring; grows by doubling (unbounded channels) so steady traffic allocates nothing.
template <class T>
class RingQueue {
public:
    RingQueue() = default;
    explicit RingQueue(std::size_t reserve) { grow_to(reserve); }
    RingQueue(const RingQueue&) = delete;
    RingQueue& operator=(const RingQueue&) = delete;
    RingQueue(RingQueue&& other) noexcept
        : data_(std::move(other.data_)), cap_(std::exchange(other.cap_, 0)), head_(std::exchange(other.head_, 0)),
          size_(std::exchange(other.size_, 0))
    {
    }
    RingQueue& operator=(RingQueue&& other) noexcept
    {
        if (this != &other) {
            destroy();
            data_ = std::move(other.data_);
            cap_ = std::exchange(other.cap_, 0);
            head_ = std::exchange(other.head_, 0);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~RingQueue() { destroy(); }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    template <class U>
    void push(U&& value)
    {
        if (size_ == cap_)
            grow_to(cap_ == 0 ? 16 : cap_ * 2);
        ::new (static_cast<void*>(slot((head_ + size_) & (cap_ - 1)))) T(std::forward<U>(value));
        ++size_;
    }

    T& front() noexcept { return *slot(head_); }

    T pop()
    {
        T* item = slot(head_);
        T value(std::move(*item));
        item->~T();
        head_ = (head_ + 1) & (cap_ - 1);
        --size_;
        return value;
    }

private:
    T* slot(std::size_t index) noexcept { return std::launder(data_.get() + index); }

    void grow_to(std::size_t wanted)
    {
        std::size_t cap = 1;
        while (cap < wanted)
            cap *= 2;
        if (cap <= cap_)
            return;
        Storage fresh(std::allocator<T>().allocate(cap), Release{cap});
        T* target = fresh.get();
        for (std::size_t i = 0; i < size_; ++i) {
            T* item = slot((head_ + i) & (cap_ - 1));
            ::new (static_cast<void*>(target + i)) T(std::move(*item));
            item->~T();
        }
        data_ = std::move(fresh);
        cap_ = cap;
        head_ = 0;
    }

    void destroy() noexcept
    {
        for (std::size_t i = 0; i < size_; ++i)
            slot((head_ + i) & (cap_ - 1))->~T();
        data_.reset();
        cap_ = head_ = size_ = 0;
    }

    // Raw room for `count` items: the items in it are built and destroyed by the queue, the room
    // itself goes with the storage.
    struct Release {
        std::size_t count = 0;
        void operator()(T* room) const noexcept { std::allocator<T>().deallocate(room, count); }
    };
    using Storage = std::unique_ptr<T, Release>;

    Storage data_;
    std::size_t cap_ = 0;  // a power of two, or 0
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

// A channel's values in order: a batch sent whole into an empty queue is kept as the vector it
// came in, and a reader that takes everything into an empty vector gets that vector back, so a
// batch crosses the channel without a move per value. Anything sent while it waits goes to the
// ring behind it.
template <class T>
class BatchQueue {
public:
    BatchQueue() = default;
    explicit BatchQueue(std::size_t reserve) : ring_(reserve) {}
    BatchQueue(BatchQueue&& other) noexcept
        : whole_(std::exchange(other.whole_, {})), whole_at_(std::exchange(other.whole_at_, 0)),
          ring_(std::move(other.ring_))
    {
    }
    BatchQueue& operator=(BatchQueue&& other) noexcept
    {
        if (this != &other) {
            whole_ = std::exchange(other.whole_, {});
            whole_at_ = std::exchange(other.whole_at_, 0);
            ring_ = std::move(other.ring_);
        }
        return *this;
    }

    std::size_t size() const noexcept { return whole_.size() - whole_at_ + ring_.size(); }
    bool empty() const noexcept { return size() == 0; }

    template <class U>
    void push(U&& value)
    {
        ring_.push(std::forward<U>(value));
    }

    // Takes every value of `values`, which is left empty (with the room of an earlier batch).
    void push_batch(std::vector<T>& values)
    {
        if (empty()) {
            std::swap(whole_, values);
            whole_at_ = 0;
        } else {
            for (auto& value : values)
                ring_.push(std::move(value));
        }
        values.clear();
    }

    T pop()
    {
        if (whole_at_ == whole_.size())
            return ring_.pop();
        T value(std::move(whole_[whole_at_++]));
        release_whole_if_taken();
        return value;
    }

    // Appends up to `max` values to `out`; how many.
    std::size_t drain_into(std::vector<T>& out, std::size_t max)
    {
        std::size_t taken = 0;
        if (out.empty() && whole_at_ == 0 && !whole_.empty() && whole_.size() <= max) {
            std::swap(out, whole_);
            whole_.clear();
            taken = out.size();
        }
        for (; taken < max && whole_at_ != whole_.size(); ++taken)
            out.push_back(std::move(whole_[whole_at_++]));
        release_whole_if_taken();
        for (; taken < max && !ring_.empty(); ++taken)
            out.push_back(ring_.pop());
        return taken;
    }

private:
    // Once its last value is taken the vector is emptied; it keeps its room for the next batch.
    void release_whole_if_taken() noexcept
    {
        if (whole_at_ != whole_.size())
            return;
        whole_.clear();
        whole_at_ = 0;
    }

    std::vector<T> whole_;  // values before whole_at_ are taken (moved from)
    std::size_t whole_at_ = 0;
    RingQueue<T> ring_;  // every value after the whole batch
};

// Before sleeping, a sender waiting for room, and a receiver whose stream is under way, spin this
// long watching the queue: when the other side is busy the wait ends without a sleep and the
// wake-up it would need.
inline constexpr std::chrono::nanoseconds kChannelSpin{5000};

// Spins until `done()` or the spin time is up; true when `done()`.
template <class Done>
bool spin_until(Done done)
{
    const auto until = std::chrono::steady_clock::now() + kChannelSpin;
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            if (done())
                return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= until)
            return false;
    }
}

template <class T>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap), queue(cap) {}

    bool full() const noexcept { return capacity != 0 && slots.size() >= capacity; }

    // With the mutex held, after a push of `count` values as one slot.
    void slot_pushed(std::size_t count)
    {
        if (capacity != 0)
            slots.push(count);
        size_hint.store(queue.size(), std::memory_order_relaxed);
        slot_hint.store(slots.size(), std::memory_order_relaxed);
    }
    // With the mutex held, after `count` values were popped: true when a slot's room came back.
    bool values_popped(std::size_t count)
    {
        bool freed = false;
        while (capacity != 0 && count != 0) {
            std::size_t& front = slots.front();
            const std::size_t taken = std::min(front, count);
            front -= taken;
            count -= taken;
            if (front == 0) {
                slots.pop();
                freed = true;
            }
        }
        size_hint.store(queue.size(), std::memory_order_relaxed);
        slot_hint.store(slots.size(), std::memory_order_relaxed);
        flowing.store(true, std::memory_order_relaxed);
        return freed;
    }
    bool receiver_closed() const noexcept { return !receiver_open; }
    bool senders_gone() const noexcept { return senders == 0; }

    std::mutex mutex;
    std::condition_variable recv_cv;  // a value arrived, or the senders are gone
    std::condition_variable send_cv;  // room appeared, or the receiver is gone
    std::condition_variable closed_cv;  // the receiver is gone (wait_closed)
    const std::size_t capacity;  // 0 = unbounded
    BatchQueue<T> queue;
    RingQueue<std::size_t> slots;  // bounded only: how many values of each slot are still queued
    std::size_t senders = 1;
    bool receiver_open = true;
    // The queue's size, published for spinning waiters; they decide under the mutex.
    std::atomic<std::size_t> size_hint{0};
    std::atomic<std::size_t> slot_hint{0};
    // For a receiver about to spin: whether a value was taken before, a stream under way whose
    // next value may follow within the spin (the first follows whatever started the stream, a
    // prompt's round trip or more, and is waited for asleep); and whether the senders are gone.
    std::atomic<bool> flowing{false};
    std::atomic<bool> ended{false};
    std::size_t recv_waiters = 0;
    std::size_t send_waiters = 0;
    std::size_t closed_waiters = 0;
    // Wake-ups sent and not yet taken up. A waiter already woken is not woken again: while it is
    // on its way, a busy peer would otherwise make a futex call for every value.
    std::size_t recv_wakes = 0;
    std::size_t send_wakes = 0;

    // With the mutex held: true when the caller must notify one waiter once it has unlocked.
    bool claim_recv_wake() noexcept
    {
        if (recv_waiters <= recv_wakes)
            return false;
        ++recv_wakes;
        return true;
    }
    bool claim_send_wake() noexcept
    {
        if (send_waiters <= send_wakes)
            return false;
        ++send_wakes;
        return true;
    }
    // With the mutex held, by a waiter back from its wait for whatever reason. A spurious return
    // may take up a wake-up meant for another; that only ever leads to an extra notification.
    void recv_woke() noexcept
    {
        --recv_waiters;
        recv_wakes -= recv_wakes != 0;
    }
    void send_woke() noexcept
    {
        --send_waiters;
        send_wakes -= send_wakes != 0;
    }
    ObserverList recv_observers;
    ObserverList send_observers;  // room, or the receiver's end
    // Only the receiver's end: a producer watching for its consumer's departure is not woken
    // each time the consumer takes a value.
    ObserverList closed_observers;
};

// Adds `notifier` to one of a channel's observer lists (`add`) or removes it, under the channel's
// lock; nothing for the end of a moved-from sender or receiver.
template <class T>
void observe(const std::shared_ptr<ChannelState<T>>& state, ObserverList ChannelState<T>::*list, Notifier& notifier,
             bool add)
{
    if (!state)
        return;
    std::lock_guard lock(state->mutex);
    if (add)
        ((*state).*list).add(&notifier);
    else
        ((*state).*list).remove(&notifier);
}

}  // namespace detail

template <class T>
class Sender {
public:
    Sender(const Sender& other) noexcept : state_(other.state_) { add_sender(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) noexcept
    {
        if (this != &other) {
            Sender copy(other);
            swap(copy);
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept
    {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { release(); }

    void swap(Sender& other) noexcept { state_.swap(other.state_); }

    // Waits while a bounded channel is full. Closed when the receiver is gone.
    Result<void, ChannelError> send(T&& value) const { return send_impl(std::move(value), std::nullopt, {}); }
    Result<void, ChannelError> send(const T& value) const { return send_impl(value, std::nullopt, {}); }
    Result<void, ChannelError> send(T&& value, std::stop_token token) const
    {
        return send_impl(std::move(value), std::nullopt, std::move(token));
    }
    Result<void, ChannelError> send(const T& value, std::stop_token token) const
    {
        return send_impl(value, std::nullopt, std::move(token));
    }
    Result<void, ChannelError> send_until(T&& value, std::chrono::steady_clock::time_point deadline,
                                          std::stop_token token = {}) const
    {
        return send_impl(std::move(value), deadline, std::move(token));
    }
    Result<void, ChannelError> send_until(const T& value, std::chrono::steady_clock::time_point deadline,
                                          std::stop_token token = {}) const
    {
        return send_impl(value, deadline, std::move(token));
    }
    template <class Rep, class Period>
    Result<void, ChannelError> send_for(T&& value, std::chrono::duration<Rep, Period> timeout,
                                        std::stop_token token = {}) const
    {
        return send_impl(std::move(value), std::chrono::steady_clock::now() + timeout, std::move(token));
    }

    // Puts every value of `values` into one slot, waiting for room as send does; on success
    // `values` is left empty, on failure as it was. An empty batch is sent as nothing.
    template <class Container>
    Result<void, ChannelError> send_batch(Container& values, std::stop_token token = {}) const;

    // Never waits: Full or Closed.
    Result<void, ChannelError> try_send(T&& value) const { return try_send_impl(std::move(value)); }
    Result<void, ChannelError> try_send(const T& value) const { return try_send_impl(value); }

    // The receiver is gone or closed (a moved-from sender counts as closed).
    bool is_closed() const
    {
        if (!state_)
            return true;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_closed();
    }

    // Waits until the receiver is gone or closed: true then, false when `token` stops first.
    [[nodiscard]] bool wait_closed(std::stop_token token) const;

    // Selectable: ready when a send would not wait (room, or the receiver gone).
    bool select_ready() const;
    void select_attach(detail::Notifier& notifier) const;
    void select_detach(detail::Notifier& notifier) const;

    // For a wait on is_closed() alone: `notifier` hears of the receiver's end and of nothing else.
    void closed_attach(detail::Notifier& notifier) const;
    void closed_detach(detail::Notifier& notifier) const;

private:
    friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t);
    friend std::pair<Sender<T>, Receiver<T>> unbounded_channel<T>();
    friend class WeakSender<T>;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) noexcept : state_(std::move(state)) {}

    void add_sender() noexcept;
    void release() noexcept;

    template <class U>
    Result<void, ChannelError> send_impl(U&& value, std::optional<std::chrono::steady_clock::time_point> deadline,
                                         std::stop_token token) const;
    template <class U>
    Result<void, ChannelError> try_send_impl(U&& value) const;
    template <class U>
    void push_locked(std::unique_lock<std::mutex>& lock, U&& value) const;
    template <class Container>
    void push_batch_locked(std::unique_lock<std::mutex>& lock, Container& values) const;
    // Waits for room, then calls `push` with the lock held (it unlocks).
    template <class Push>
    Result<void, ChannelError> send_when_room(std::optional<std::chrono::steady_clock::time_point> deadline,
                                              std::stop_token token, Push push) const;

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept
    {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Waits for the next value; nullopt once every sender is gone (or after close()) and the
    // queue is empty.
    std::optional<T> recv();
    Result<T, RecvError> recv(std::stop_token token);
    Result<T, RecvError> recv_until(std::chrono::steady_clock::time_point deadline, std::stop_token token = {});
    template <class Rep, class Period>
    Result<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout, std::stop_token token = {})
    {
        return recv_until(std::chrono::steady_clock::now() + timeout, std::move(token));
    }

    // Never waits: Empty or Closed.
    Result<T, RecvError> try_recv();

    // Waits for the next value, then appends it and every value queued behind it to `out`.
    template <class Container>
    Result<void, RecvError> recv_batch(Container& out, std::stop_token token = {});

    // Takes every queued value, up to `max`, without waiting; returns how many were appended.
    template <class Container>
    std::size_t drain_into(Container& out, std::size_t max = static_cast<std::size_t>(-1));

    // Every sender is gone, or close() was called; values may still be queued.
    bool is_closed() const;
    // Refuses further sends (senders see Closed); values already queued can still be received.
    void close();
    std::size_t size() const;

    // Selectable: ready when a receive would not wait (a value queued, or the end reached).
    bool select_ready() const;
    void select_attach(detail::Notifier& notifier) const;
    void select_detach(detail::Notifier& notifier) const;

private:
    friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t);
    friend std::pair<Sender<T>, Receiver<T>> unbounded_channel<T>();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) noexcept : state_(std::move(state)) {}

    void release() noexcept;
    Result<T, RecvError> recv_impl(std::optional<std::chrono::steady_clock::time_point> deadline,
                                   std::stop_token token);
    // Waits for a value (or the end, a stop, the deadline) and calls `take` with the lock held
    // once one is queued: one wait for a single receive and a batch alike.
    template <class Take>
    auto wait_and_take(std::optional<std::chrono::steady_clock::time_point> deadline, std::stop_token token, Take take)
        -> Result<std::invoke_result_t<Take&, std::unique_lock<std::mutex>&>, RecvError>;
    T pop_locked(std::unique_lock<std::mutex>& lock);
    template <class Container>
    std::size_t drain_locked(std::unique_lock<std::mutex>& lock, Container& out, std::size_t max);

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding at most `capacity` values (a capacity of 0 is taken as 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity)
{
    auto state = std::make_shared<detail::ChannelState<T>>(std::max<std::size_t>(capacity, 1));
    return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel()
{
    auto state = std::make_shared<detail::ChannelState<T>>(0);
    return {Sender<T>(state), Receiver<T>(state)};
}

// ---------------------------------------------------------------------------------------------
// Sender

template <class T>
void Sender<T>::add_sender() noexcept
{
    if (!state_)
        return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
}

template <class T>
void Sender<T>::release() noexcept
{
    if (!state_)
        return;
    auto state = std::move(state_);
    std::unique_lock lock(state->mutex);
    if (--state->senders != 0)
        return;
    state->ended.store(true, std::memory_order_relaxed);
    state->recv_observers.notify_all();
    const bool waiting = state->recv_waiters != 0;
    lock.unlock();
    if (waiting)
        state->recv_cv.notify_all();
}

template <class T>
template <class U>
void Sender<T>::push_locked(std::unique_lock<std::mutex>& lock, U&& value) const
{
    auto& state = *state_;
    state.queue.push(std::forward<U>(value));
    state.slot_pushed(1);
    state.recv_observers.notify_all();
    const bool wake = state.claim_recv_wake();
    lock.unlock();
    if (wake)
        state.recv_cv.notify_one();
}

template <class T>
template <class U>
Result<void, ChannelError> Sender<T>::try_send_impl(U&& value) const
{
    if (!state_)
        return std::unexpected(ChannelError::Closed);
    std::unique_lock lock(state_->mutex);
    if (state_->receiver_closed())
        return std::unexpected(ChannelError::Closed);
    if (state_->full())
        return std::unexpected(ChannelError::Full);
    push_locked(lock, std::forward<U>(value));
    return {};
}

template <class T>
template <class U>
Result<void, ChannelError> Sender<T>::send_impl(U&& value,
                                                std::optional<std::chrono::steady_clock::time_point> deadline,
                                                std::stop_token token) const
{
    return send_when_room(deadline, std::move(token),
                          [&](std::unique_lock<std::mutex>& lock) { push_locked(lock, std::forward<U>(value)); });
}

template <class T>
template <class Container>
Result<void, ChannelError> Sender<T>::send_batch(Container& values, std::stop_token token) const
{
    // One result object on every path: g++ 12 takes an early `return {}` here, once inlined, for
    // a read of an uninitialised error.
    Result<void, ChannelError> sent;
    if (!values.empty())
        sent = send_when_room(std::nullopt, std::move(token),
                              [&](std::unique_lock<std::mutex>& lock) { push_batch_locked(lock, values); });
    return sent;
}

template <class T>
template <class Container>
void Sender<T>::push_batch_locked(std::unique_lock<std::mutex>& lock, Container& values) const
{
    auto& state = *state_;
    const std::size_t count = values.size();
    if constexpr (std::is_same_v<Container, std::vector<T>>) {
        state.queue.push_batch(values);
    } else {
        for (auto& value : values)
            state.queue.push(std::move(value));
        values.clear();
    }
    state.slot_pushed(count);
    state.recv_observers.notify_all();
    const bool wake = state.claim_recv_wake();
    lock.unlock();
    if (wake)
        state.recv_cv.notify_one();
}

template <class T>
template <class Push>
Result<void, ChannelError> Sender<T>::send_when_room(std::optional<std::chrono::steady_clock::time_point> deadline,
                                                     std::stop_token token, Push push) const
{
    if (!state_)
        return std::unexpected(ChannelError::Closed);
    auto& state = *state_;
    {
        std::unique_lock lock(state.mutex);
        if (token.stop_requested())
            return std::unexpected(ChannelError::Stopped);
        if (state.receiver_closed())
            return std::unexpected(ChannelError::Closed);
        if (!state.full()) {
            push(lock);
            return {};
        }
    }
    detail::spin_until(
        [&] { return state.slot_hint.load(std::memory_order_relaxed) < state.capacity || token.stop_requested(); });
    // The stop callback is registered without the lock held: it runs at once when stop was
    // already requested, and it takes the lock itself.
    auto wake = [&state] {
        std::lock_guard guard(state.mutex);
        state.send_cv.notify_all();
    };
    std::optional<std::stop_callback<decltype(wake)>> on_stop;
    if (token.stop_possible())
        on_stop.emplace(token, wake);
    std::unique_lock lock(state.mutex);
    for (;;) {
        if (token.stop_requested() || state.receiver_closed()) {
            // A room notification may have been meant for this waiter; hand it on.
            const bool pass_on = !state.receiver_closed() && !state.full() && state.claim_send_wake();
            const bool closed = state.receiver_closed();
            lock.unlock();
            if (pass_on)
                state.send_cv.notify_one();
            return std::unexpected(closed && !token.stop_requested() ? ChannelError::Closed : ChannelError::Stopped);
        }
        if (!state.full()) {
            push(lock);
            return {};
        }
        ++state.send_waiters;
        bool timed_out = false;
        if (deadline)
            timed_out = state.send_cv.wait_until(lock, *deadline) == std::cv_status::timeout;
        else
            state.send_cv.wait(lock);
        state.send_woke();
        if (timed_out && state.full() && !state.receiver_closed() && !token.stop_requested())
            return std::unexpected(ChannelError::Timeout);
    }
}

template <class T>
bool Sender<T>::wait_closed(std::stop_token token) const
{
    if (!state_)
        return true;
    auto& state = *state_;
    auto wake = [&state] {
        std::lock_guard guard(state.mutex);
        state.closed_cv.notify_all();
    };
    std::optional<std::stop_callback<decltype(wake)>> on_stop;
    if (token.stop_possible())
        on_stop.emplace(token, wake);
    std::unique_lock lock(state.mutex);
    while (!state.receiver_closed()) {
        if (token.stop_requested())
            return false;
        ++state.closed_waiters;
        state.closed_cv.wait(lock);
        --state.closed_waiters;
    }
    return true;
}

template <class T>
bool Sender<T>::select_ready() const
{
    if (!state_)
        return true;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_closed() || !state_->full();
}

template <class T>
void Sender<T>::select_attach(detail::Notifier& notifier) const
{
    detail::observe(state_, &detail::ChannelState<T>::send_observers, notifier, true);
}

template <class T>
void Sender<T>::select_detach(detail::Notifier& notifier) const
{
    detail::observe(state_, &detail::ChannelState<T>::send_observers, notifier, false);
}

template <class T>
void Sender<T>::closed_attach(detail::Notifier& notifier) const
{
    detail::observe(state_, &detail::ChannelState<T>::closed_observers, notifier, true);
}

template <class T>
void Sender<T>::closed_detach(detail::Notifier& notifier) const
{
    detail::observe(state_, &detail::ChannelState<T>::closed_observers, notifier, false);
}

// ---------------------------------------------------------------------------------------------
// Receiver

template <class T>
void Receiver<T>::release() noexcept
{
    if (!state_)
        return;
    auto state = std::move(state_);
    detail::BatchQueue<T> dropped;
    std::unique_lock lock(state->mutex);
    state->receiver_open = false;
    dropped = std::move(state->queue);
    state->slots = detail::RingQueue<std::size_t>();
    state->size_hint.store(0, std::memory_order_relaxed);
    state->slot_hint.store(0, std::memory_order_relaxed);
    state->send_observers.notify_all();
    state->closed_observers.notify_all();
    const bool waiting = state->send_waiters != 0;
    const bool closed_waiting = state->closed_waiters != 0;
    lock.unlock();
    if (waiting)
        state->send_cv.notify_all();
    if (closed_waiting)
        state->closed_cv.notify_all();
    // `dropped` is destroyed here, outside the lock: a value's destructor may do real work.
}

template <class T>
T Receiver<T>::pop_locked(std::unique_lock<std::mutex>& lock)
{
    auto& state = *state_;
    const bool was_full = state.full();
    T value = state.queue.pop();
    const bool freed = state.values_popped(1);
    if (was_full && freed)
        state.send_observers.notify_all();
    // Every freed slot may wake a sender, not only the one that ends "full": with several
    // consumers, pops that follow the first would otherwise leave senders asleep beside room.
    if (freed && state.claim_send_wake()) {
        lock.unlock();
        state.send_cv.notify_one();
    }
    return value;
}

template <class T>
std::optional<T> Receiver<T>::recv()
{
    auto result = recv_impl(std::nullopt, {});
    if (!result)
        return std::nullopt;
    return std::optional<T>(std::move(*result));
}

template <class T>
Result<T, RecvError> Receiver<T>::recv(std::stop_token token)
{
    return recv_impl(std::nullopt, std::move(token));
}

template <class T>
Result<T, RecvError> Receiver<T>::recv_until(std::chrono::steady_clock::time_point deadline, std::stop_token token)
{
    return recv_impl(deadline, std::move(token));
}

template <class T>
Result<T, RecvError> Receiver<T>::recv_impl(std::optional<std::chrono::steady_clock::time_point> deadline,
                                            std::stop_token token)
{
    return wait_and_take(deadline, std::move(token),
                         [this](std::unique_lock<std::mutex>& lock) { return pop_locked(lock); });
}

template <class T>
template <class Take>
auto Receiver<T>::wait_and_take(std::optional<std::chrono::steady_clock::time_point> deadline, std::stop_token token,
                                Take take)
    -> Result<std::invoke_result_t<Take&, std::unique_lock<std::mutex>&>, RecvError>
{
    using Taken = Result<std::invoke_result_t<Take&, std::unique_lock<std::mutex>&>, RecvError>;
    const auto taken = [&](std::unique_lock<std::mutex>& lock) -> Taken {
        if constexpr (std::is_void_v<typename Taken::value_type>) {
            take(lock);
            return {};
        } else {
            return take(lock);
        }
    };
    if (!state_)
        return std::unexpected(RecvError::Closed);
    auto& state = *state_;
    {
        std::unique_lock lock(state.mutex);
        if (token.stop_requested())
            return std::unexpected(RecvError::Stopped);
        if (!state.queue.empty())
            return taken(lock);
        if (state.senders_gone() || state.receiver_closed())
            return std::unexpected(RecvError::Closed);
    }
    if (state.flowing.load(std::memory_order_relaxed))
        detail::spin_until([&] {
            return state.size_hint.load(std::memory_order_relaxed) != 0 ||
                state.ended.load(std::memory_order_relaxed) || token.stop_requested();
        });
    auto wake = [&state] {
        std::lock_guard guard(state.mutex);
        state.recv_cv.notify_all();
    };
    std::optional<std::stop_callback<decltype(wake)>> on_stop;
    if (token.stop_possible())
        on_stop.emplace(token, wake);
    std::unique_lock lock(state.mutex);
    for (;;) {
        if (token.stop_requested()) {
            const bool pass_on = !state.queue.empty() && state.claim_recv_wake();
            lock.unlock();
            if (pass_on)
                state.recv_cv.notify_one();
            return std::unexpected(RecvError::Stopped);
        }
        if (!state.queue.empty())
            return taken(lock);
        if (state.senders_gone() || state.receiver_closed())
            return std::unexpected(RecvError::Closed);
        ++state.recv_waiters;
        bool timed_out = false;
        if (deadline)
            timed_out = state.recv_cv.wait_until(lock, *deadline) == std::cv_status::timeout;
        else
            state.recv_cv.wait(lock);
        state.recv_woke();
        if (timed_out && state.queue.empty() && !state.senders_gone() && !state.receiver_closed() &&
            !token.stop_requested())
            return std::unexpected(RecvError::Timeout);
    }
}

template <class T>
Result<T, RecvError> Receiver<T>::try_recv()
{
    if (!state_)
        return std::unexpected(RecvError::Closed);
    std::unique_lock lock(state_->mutex);
    if (!state_->queue.empty())
        return pop_locked(lock);
    if (state_->senders_gone() || state_->receiver_closed())
        return std::unexpected(RecvError::Closed);
    return std::unexpected(RecvError::Empty);
}

template <class T>
template <class Container>
std::size_t Receiver<T>::drain_into(Container& out, std::size_t max)
{
    if (!state_)
        return 0;
    std::unique_lock lock(state_->mutex);
    return drain_locked(lock, out, max);
}

template <class T>
template <class Container>
std::size_t Receiver<T>::drain_locked(std::unique_lock<std::mutex>& lock, Container& out, std::size_t max)
{
    auto& state = *state_;
    const bool was_full = state.full();
    std::size_t taken = 0;
    if constexpr (std::is_same_v<Container, std::vector<T>>) {
        taken = state.queue.drain_into(out, max);
    } else {
        while (taken < max && !state.queue.empty()) {
            out.push_back(state.queue.pop());
            ++taken;
        }
    }
    const bool freed = taken != 0 && state.values_popped(taken);
    if (was_full && freed)
        state.send_observers.notify_all();
    if (freed && state.send_waiters > state.send_wakes) {
        state.send_wakes = state.send_waiters;
        lock.unlock();
        state.send_cv.notify_all();
    }
    return taken;
}

template <class T>
template <class Container>
Result<void, RecvError> Receiver<T>::recv_batch(Container& out, std::stop_token token)
{
    return wait_and_take(std::nullopt, std::move(token), [this, &out](std::unique_lock<std::mutex>& lock) {
        drain_locked(lock, out, static_cast<std::size_t>(-1));
    });
}

template <class T>
bool Receiver<T>::is_closed() const
{
    if (!state_)
        return true;
    std::lock_guard lock(state_->mutex);
    return state_->senders_gone() || state_->receiver_closed();
}

template <class T>
void Receiver<T>::close()
{
    if (!state_)
        return;
    auto& state = *state_;
    std::unique_lock lock(state.mutex);
    if (state.receiver_closed())
        return;
    state.receiver_open = false;
    state.send_observers.notify_all();
    state.closed_observers.notify_all();
    state.recv_observers.notify_all();
    const bool senders_waiting = state.send_waiters != 0;
    const bool closed_waiting = state.closed_waiters != 0;
    const bool receivers_waiting = state.recv_waiters != 0;
    lock.unlock();
    if (senders_waiting)
        state.send_cv.notify_all();
    if (closed_waiting)
        state.closed_cv.notify_all();
    if (receivers_waiting)
        state.recv_cv.notify_all();
}

template <class T>
std::size_t Receiver<T>::size() const
{
    if (!state_)
        return 0;
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
}

template <class T>
bool Receiver<T>::select_ready() const
{
    if (!state_)
        return true;
    std::lock_guard lock(state_->mutex);
    return !state_->queue.empty() || state_->senders_gone() || state_->receiver_closed();
}

template <class T>
void Receiver<T>::select_attach(detail::Notifier& notifier) const
{
    detail::observe(state_, &detail::ChannelState<T>::recv_observers, notifier, true);
}

template <class T>
void Receiver<T>::select_detach(detail::Notifier& notifier) const
{
    detail::observe(state_, &detail::ChannelState<T>::recv_observers, notifier, false);
}

// ---------------------------------------------------------------------------------------------
// WeakSender

// A handle on a channel's sending side that does not count as a sender: the receiver still sees
// the end once every Sender is gone, and from then on upgrade() fails for good.
template <class T>
class WeakSender {
public:
    WeakSender() = default;
    explicit WeakSender(const Sender<T>& sender) noexcept : state_(sender.state_) {}

    // A new Sender while at least one Sender still exists; nothing afterwards.
    std::optional<Sender<T>> upgrade() const
    {
        auto state = state_.lock();
        if (!state)
            return std::nullopt;
        {
            std::lock_guard lock(state->mutex);
            if (state->senders_gone())
                return std::nullopt;
            ++state->senders;
        }
        return Sender<T>(std::move(state));
    }

private:
    std::weak_ptr<detail::ChannelState<T>> state_;
};

}  // namespace talvaro::core
