/*
 * Makes an asynchronous command look synchronous: the resolver stores its answer in a slot and
 * wakes the caller, which waits on that slot for a limited time.
 */
#include "commands/testing/command_harness.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace talvaro::commands::testing {

HarnessAnswer invoke(const CommandDispatcher& dispatcher, std::string_view name, nlohmann::json arguments,
                     std::chrono::milliseconds timeout)
{
    // Shared with the resolver, because a command may answer after the caller has timed out and
    // returned.
    struct Slot {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<CommandAnswer> answer;
        int calls = 0;
    };
    auto slot = std::make_shared<Slot>();
    // No lock is held here, so a command that answers within dispatch itself can still take the
    // mutex.
    const bool handled = dispatcher.dispatch(name, std::move(arguments), [slot](CommandAnswer answer) {
        std::lock_guard lock(slot->mutex);
        ++slot->calls;
        slot->answer = std::move(answer);
        slot->ready.notify_all();
    });
    if (!handled)
        return {};
    std::unique_lock lock(slot->mutex);
    // The predicate also covers an answer that arrived before the wait began.
    if (!slot->ready.wait_for(lock, timeout, [&] { return slot->answer.has_value(); }))
        return {true, false, nlohmann::ordered_json{{"message", "timed out"}}};
    return {true, slot->answer->resolved, slot->answer->value};
}

}  // namespace talvaro::commands::testing
