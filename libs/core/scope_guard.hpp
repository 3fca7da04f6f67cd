#pragma once

// Undoes a half-done step unless told otherwise: the guard runs its action when it goes out of
// scope, unless disarm() was called once the step was complete.

#include <type_traits>
#include <utility>

namespace talvaro::core {

template <class Action>
class [[nodiscard]] ScopeGuard {
public:
    explicit ScopeGuard(Action action) noexcept(std::is_nothrow_move_constructible_v<Action>)
        : action_(std::move(action))
    {
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ~ScopeGuard()
    {
        if (armed_)
            action_();
    }

    // The step succeeded: keep what it did.
    void disarm() noexcept { armed_ = false; }

private:
    Action action_;
    bool armed_ = true;
};

}  // namespace talvaro::core
