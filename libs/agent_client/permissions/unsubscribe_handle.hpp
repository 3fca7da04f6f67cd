#pragma once

#include <functional>
#include <utility>

namespace talvaro::agent_client {

// One-shot: the first call takes the listener out; later calls do nothing. Dropping the handle
// without calling it leaves the listener registered.
class UnsubscribeHandle {
public:
    UnsubscribeHandle() = default;
    explicit UnsubscribeHandle(std::function<void()> unsubscribe) : unsubscribe_(std::move(unsubscribe)) {}

    UnsubscribeHandle(UnsubscribeHandle&& other) noexcept : unsubscribe_(std::exchange(other.unsubscribe_, {})) {}
    UnsubscribeHandle& operator=(UnsubscribeHandle&& other) noexcept
    {
        unsubscribe_ = std::exchange(other.unsubscribe_, {});
        return *this;
    }
    UnsubscribeHandle(const UnsubscribeHandle&) = delete;
    UnsubscribeHandle& operator=(const UnsubscribeHandle&) = delete;

    void operator()()
    {
        if (auto unsubscribe = std::exchange(unsubscribe_, {}))
            unsubscribe();
    }

private:
    std::function<void()> unsubscribe_;
};

}  // namespace talvaro::agent_client
