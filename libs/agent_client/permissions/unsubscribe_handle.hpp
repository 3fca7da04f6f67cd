#pragma once

#include <functional>
#include <utility>

namespace talvaro::agent_client {

// Holds one listener's registration. Calling it or dropping it takes the listener out, once;
// keep_subscribed() lets go of the handle and leaves the listener registered for the life of
// what it listens to.
class [[nodiscard]] UnsubscribeHandle {
public:
    UnsubscribeHandle() = default;
    explicit UnsubscribeHandle(std::function<void()> unsubscribe) : unsubscribe_(std::move(unsubscribe)) {}
    ~UnsubscribeHandle() { (*this)(); }

    UnsubscribeHandle(UnsubscribeHandle&& other) noexcept : unsubscribe_(std::exchange(other.unsubscribe_, {})) {}
    // The listener held so far is taken out before the other one's is taken over.
    UnsubscribeHandle& operator=(UnsubscribeHandle&& other) noexcept
    {
        if (this != &other) {
            (*this)();
            unsubscribe_ = std::exchange(other.unsubscribe_, {});
        }
        return *this;
    }
    UnsubscribeHandle(const UnsubscribeHandle&) = delete;
    UnsubscribeHandle& operator=(const UnsubscribeHandle&) = delete;

    void operator()()
    {
        if (auto unsubscribe = std::exchange(unsubscribe_, {}))
            unsubscribe();
    }

    // The listener stays registered; the handle no longer holds it.
    void keep_subscribed() noexcept { unsubscribe_ = {}; }

private:
    std::function<void()> unsubscribe_;
};

}  // namespace talvaro::agent_client
