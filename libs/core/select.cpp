/*
 * A wait alternates between looking and sleeping: select_wait asks the entries in index order, and
 * when none is ready sleeps on the notifier until it is signalled, then looks again. The
 * notifier's flag outlasts the signal, so one that arrives between the look and the sleep ends the
 * sleep at once. A wake-up is only a hint; the answer comes from asking the sources. WaitSet keeps
 * its entries registered with one notifier across waits, and turns a stop token into an entry
 * whose callback signals that notifier.
 */
#include "core/select.hpp"

#include <algorithm>

namespace talvaro::core {

namespace detail {

void Notifier::notify() noexcept
{
    // Notified under the lock: once the waiter sees the flag it may return and destroy this.
    std::lock_guard lock(mutex_);
    signaled_ = true;
    if (waiting_)
        cv_.notify_one();
}

Notifier::Wake Notifier::wait(std::optional<std::chrono::steady_clock::time_point> deadline, std::stop_token token)
{
    auto wake = [this] { notify(); };
    // Set up before mutex_ is taken: if stop was already requested, the callback runs inside
    // emplace and locks mutex_ itself. Declared before the lock, so that on return the lock is
    // released first and a callback running on another thread can finish.
    std::optional<std::stop_callback<decltype(wake)>> on_stop;
    if (token.stop_possible())
        on_stop.emplace(token, wake);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (token.stop_requested())
            return Wake::Stopped;
        if (signaled_) {
            signaled_ = false;
            return Wake::Notified;
        }
        waiting_ = true;
        bool timed_out = false;
        if (deadline)
            timed_out = cv_.wait_until(lock, *deadline) == std::cv_status::timeout;
        else
            cv_.wait(lock);
        waiting_ = false;
        // A signal or stop that raced with the deadline wins: the loop goes round and reports it.
        if (timed_out && !signaled_ && !token.stop_requested())
            return Wake::Timeout;
    }
}

void ObserverList::remove(Notifier* notifier) noexcept
{
    // Takes out one registration and fills the gap with the last one, so the order is not kept.
    auto it = std::find(list_.begin(), list_.end(), notifier);
    if (it == list_.end())
        return;
    *it = list_.back();
    list_.pop_back();
}

Result<std::size_t, SelectError> select_wait(const SelectEntry* entries, std::size_t count, Notifier& notifier,
                                             std::optional<std::chrono::steady_clock::time_point> deadline,
                                             std::stop_token token)
{
    auto first_ready = [&]() -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < count; ++i) {
            if (entries[i].source && entries[i].ready(entries[i].source))
                return i;
        }
        return std::nullopt;
    };
    for (;;) {
        // Tested before the sources, so a requested stop is reported even when a source is ready.
        if (token.stop_requested())
            return std::unexpected(SelectError::Stopped);
        if (auto index = first_ready())
            return *index;
        switch (notifier.wait(deadline, token)) {
        case Notifier::Wake::Notified: break;
        case Notifier::Wake::Stopped: return std::unexpected(SelectError::Stopped);
        case Notifier::Wake::Timeout:
            // A source that became ready just as time ran out is still reported instead of
            // Timeout.
            if (auto index = first_ready())
                return *index;
            return std::unexpected(SelectError::Timeout);
        }
    }
}

}  // namespace detail

// A stop token as a source: the callback signals the set's notifier when stop is requested.
struct WaitSet::StopSource {
    struct Signal {
        detail::Notifier* notifier;
        void operator()() const noexcept { notifier->notify(); }
    };

    // callback is built from the member token, so token must stay declared first. If stop was
    // already requested, the notifier is signalled right here.
    StopSource(std::stop_token t, detail::Notifier* notifier) : token(std::move(t)), callback(token, Signal{notifier})
    {
    }

    bool select_ready() const { return token.stop_requested(); }
    void select_attach(detail::Notifier&) const {}
    void select_detach(detail::Notifier&) const {}

    std::stop_token token;
    std::stop_callback<Signal> callback;
};

WaitSet::WaitSet() : notifier_(std::make_unique<detail::Notifier>()) {}

WaitSet::~WaitSet()
{
    // Stop callbacks first: one may be signalling the notifier right now, and its removal
    // waits for that to finish.
    stop_sources_.clear();
    for (auto& entry : entries_) {
        if (entry.source)
            entry.detach(entry.source, *notifier_);
    }
}

std::size_t WaitSet::add(std::stop_token token)
{
    // Held by pointer because the entry keeps the source's address, which must survive growth of
    // the vector.
    stop_sources_.push_back(std::make_unique<StopSource>(std::move(token), notifier_.get()));
    return add(*stop_sources_.back());
}

void WaitSet::remove(std::size_t index)
{
    if (index >= entries_.size() || entries_[index].source == nullptr)
        return;
    auto& entry = entries_[index];
    // Detaching calls into the source, so it must still be alive. The emptied slot is skipped by
    // later looks, and removing the same index again does nothing.
    entry.detach(entry.source, *notifier_);
    entry = detail::SelectEntry{};
}

std::optional<std::size_t> WaitSet::poll() const
{
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].source && entries_[i].ready(entries_[i].source))
            return i;
    }
    return std::nullopt;
}

Result<std::size_t, SelectError> WaitSet::wait(std::stop_token token)
{
    return detail::select_wait(entries_.data(), entries_.size(), *notifier_, std::nullopt, std::move(token));
}

Result<std::size_t, SelectError> WaitSet::wait_until(std::chrono::steady_clock::time_point deadline,
                                                     std::stop_token token)
{
    return detail::select_wait(entries_.data(), entries_.size(), *notifier_, deadline, std::move(token));
}

}  // namespace talvaro::core
