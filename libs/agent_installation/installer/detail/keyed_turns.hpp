#pragma once

// One turn at a time per key: a second taker of a key waits until the first gives its turn back,
// while other keys go on. The mutex guards only the set of busy keys, so no lock is held across
// the work done during a turn.

#include <condition_variable>
#include <mutex>
#include <set>

namespace talvaro::agent_installation::detail {

template <class Key>
class KeyedTurns {
public:
    class Turn {
    public:
        Turn(Turn&& other) noexcept : owner_(other.owner_), key_(other.key_) { other.owner_ = nullptr; }
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn()
        {
            if (owner_ != nullptr)
                owner_->give_back(key_);
        }

    private:
        friend class KeyedTurns;
        Turn(KeyedTurns* owner, Key key) : owner_(owner), key_(key) {}
        KeyedTurns* owner_;
        Key key_;
    };

    // Waits until no other turn of `key` is out.
    [[nodiscard]] Turn take(Key key)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !busy_.contains(key); });
        busy_.insert(key);
        return Turn(this, key);
    }

private:
    void give_back(const Key& key)
    {
        {
            const std::lock_guard lock(mutex_);
            busy_.erase(key);
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<Key> busy_;
};

}  // namespace talvaro::agent_installation::detail
