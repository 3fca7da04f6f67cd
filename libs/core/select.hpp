#pragma once

// Waiting for the first of several sources: channel ends, one-shot and watch receivers, stop
// tokens. A source keeps a list of the notifiers waiting on it and signals them whenever it may
// have become ready; a waiter registers before it looks, so no wake-up is lost between a look
// and the wait.

#include "core/result.hpp"

#include <array>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace talvaro::core {

enum class SelectError { Timeout, Stopped };

namespace detail {

// One waiting thread's wake-up flag. notify() may come from any thread, any number of times.
class Notifier {
public:
    enum class Wake { Notified, Timeout, Stopped };

    Notifier() = default;
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    void notify() noexcept;

    // Returns once notified since the last wait (clearing the flag), at the deadline, or when
    // `token` is stopped, whichever comes first. A stop already requested wins.
    Wake wait(std::optional<std::chrono::steady_clock::time_point> deadline, std::stop_token token);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signaled_ = false;
    bool waiting_ = false;
};

// The notifiers registered with one source. Guarded by the source's own mutex: every call is
// made with that mutex held (lock order: source, then notifier).
class ObserverList {
public:
    void add(Notifier* notifier) { list_.push_back(notifier); }
    void remove(Notifier* notifier) noexcept;
    bool empty() const noexcept { return list_.empty(); }
    void notify_all() const noexcept
    {
        for (Notifier* notifier : list_)
            notifier->notify();
    }

private:
    std::vector<Notifier*> list_;
};

}  // namespace detail

// A source for WaitSet and select_first. `select_ready()` is true when the source's wait would
// not block (a value is there, or the other side is gone); attach/detach register a notifier.
template <class S>
concept Selectable = requires(const S& source, detail::Notifier& notifier)
{
    {
        source.select_ready()
        } -> std::same_as<bool>;
    source.select_attach(notifier);
    source.select_detach(notifier);
};

namespace detail {

struct SelectEntry {
    const void* source = nullptr;
    bool (*ready)(const void* source) = nullptr;
    void (*detach)(const void* source, Notifier& notifier) = nullptr;
};

template <Selectable S>
SelectEntry make_select_entry(const S& source, Notifier& notifier)
{
    source.select_attach(notifier);
    return SelectEntry{
        &source,
        [](const void* s) { return static_cast<const S*>(s)->select_ready(); },
        [](const void* s, Notifier& n) { static_cast<const S*>(s)->select_detach(n); },
    };
}

Result<std::size_t, SelectError> select_wait(const SelectEntry* entries, std::size_t count, Notifier& notifier,
                                             std::optional<std::chrono::steady_clock::time_point> deadline,
                                             std::stop_token token);

}  // namespace detail

// A reusable set of sources, registered once and waited on many times (an event loop's shape).
// Sources are referred to, not owned: each must stay alive and in place while in the set.
// Indices are given in the order of add(); a wait reports the lowest ready index.
class WaitSet {
public:
    WaitSet();
    ~WaitSet();
    WaitSet(const WaitSet&) = delete;
    WaitSet& operator=(const WaitSet&) = delete;

    template <Selectable S>
    std::size_t add(const S& source)
    {
        entries_.push_back(detail::make_select_entry(source, *notifier_));
        return entries_.size() - 1;
    }

    // A stop token as a source: ready once stop is requested.
    std::size_t add(std::stop_token token);

    // Takes a source out (a channel that has ended, say); the other indices stay as they are.
    void remove(std::size_t index);

    std::size_t size() const noexcept { return entries_.size(); }

    // The lowest ready index without waiting.
    std::optional<std::size_t> poll() const;

    // Stopped refers to the `token` argument; a stop token added as a source reports its index.
    Result<std::size_t, SelectError> wait(std::stop_token token = {});
    Result<std::size_t, SelectError> wait_until(std::chrono::steady_clock::time_point deadline,
                                                std::stop_token token = {});
    template <class Rep, class Period>
    Result<std::size_t, SelectError> wait_for(std::chrono::duration<Rep, Period> timeout, std::stop_token token = {})
    {
        return wait_until(std::chrono::steady_clock::now() + timeout, std::move(token));
    }

private:
    struct StopSource;
    std::unique_ptr<detail::Notifier> notifier_;
    std::vector<detail::SelectEntry> entries_;
    std::vector<std::unique_ptr<StopSource>> stop_sources_;
};

// One-off waits for the first ready of `sources` (index in argument order, lowest wins).
template <Selectable... S>
Result<std::size_t, SelectError> select_first_until(std::chrono::steady_clock::time_point deadline,
                                                    std::stop_token token, const S&... sources);

template <Selectable... S>
Result<std::size_t, SelectError> select_first(std::stop_token token, const S&... sources);

template <class Rep, class Period, Selectable... S>
Result<std::size_t, SelectError> select_first_for(std::chrono::duration<Rep, Period> timeout, std::stop_token token,
                                                  const S&... sources)
{
    return select_first_until(std::chrono::steady_clock::now() + timeout, std::move(token), sources...);
}

// ---------------------------------------------------------------------------------------------

namespace detail {

template <Selectable... S>
Result<std::size_t, SelectError> select_first_impl(std::optional<std::chrono::steady_clock::time_point> deadline,
                                                   std::stop_token token, const S&... sources)
{
    Notifier notifier;
    std::array<SelectEntry, sizeof...(S)> entries{make_select_entry(sources, notifier)...};
    auto result = select_wait(entries.data(), entries.size(), notifier, deadline, std::move(token));
    for (auto& entry : entries)
        entry.detach(entry.source, notifier);
    return result;
}

}  // namespace detail

template <Selectable... S>
Result<std::size_t, SelectError> select_first_until(std::chrono::steady_clock::time_point deadline,
                                                    std::stop_token token, const S&... sources)
{
    return detail::select_first_impl(deadline, std::move(token), sources...);
}

template <Selectable... S>
Result<std::size_t, SelectError> select_first(std::stop_token token, const S&... sources)
{
    return detail::select_first_impl(std::nullopt, std::move(token), sources...);
}

}  // namespace talvaro::core
