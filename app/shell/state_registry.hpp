#pragma once

// The shell's state objects: one per type for the life of the process, registered by the start-up
// and found by whoever needs them. A second registration of a type keeps the first object.

#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>
#include <vector>

namespace talvaro::shell {

class StateRegistry {
public:
    StateRegistry() = default;
    StateRegistry(const StateRegistry&) = delete;
    StateRegistry& operator=(const StateRegistry&) = delete;
    // The objects go in the reverse order of their registration, so a later one may use an earlier.
    ~StateRegistry()
    {
        while (!entries_.empty())
            entries_.pop_back();
    }

    // The object kept for T: `value`, or the one registered before it.
    template <class T>
    std::shared_ptr<T> manage(std::shared_ptr<T> value)
    {
        const std::lock_guard lock(mutex_);
        for (const auto& entry : entries_)
            if (entry.first == typeid(T))
                return std::static_pointer_cast<T>(entry.second);
        entries_.emplace_back(typeid(T), value);
        return value;
    }

    // The object registered for T, or none.
    template <class T>
    std::shared_ptr<T> get() const
    {
        const std::lock_guard lock(mutex_);
        for (const auto& entry : entries_)
            if (entry.first == typeid(T))
                return std::static_pointer_cast<T>(entry.second);
        return nullptr;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> entries_;
};

}  // namespace talvaro::shell
