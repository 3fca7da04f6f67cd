#include "agents/formation_attempt_registry.hpp"

#include "core/result.hpp"

#include <algorithm>
#include <thread>

namespace talvaro::agents {

FormationAttemptRegistry::FormationAttemptRegistry(core::ThreadStart start_thread)
    : start_thread_(std::move(start_thread))
{
}

void FormationAttemptRegistry::begin(std::string_view meeting_id, std::string_view member_id,
                                     std::shared_ptr<agent_client::AgentClient> client)
{
    auto [sender, receiver] = core::oneshot<Completion>();
    std::optional<MemberSessionFormationAttempt> replaced;
    {
        std::lock_guard lock(attempts_mutex_);
        auto existing = attempts_.find(member_id);
        std::uint64_t generation = next_generation_;
        if (existing != attempts_.end())
            generation = existing->second.generation;
        if (existing == attempts_.end() || existing->second.generation == next_generation_)
            ++next_generation_;
        MemberSessionFormationAttempt attempt{std::move(receiver), std::move(sender), std::string(meeting_id),
                                              std::move(client),   generation,        false};
        if (existing != attempts_.end()) {
            replaced = std::move(existing->second);
            existing->second = std::move(attempt);
        } else {
            attempts_.emplace(std::string(member_id), std::move(attempt));
        }
    }
    // The replaced attempt's sender goes here, outside the lock: its waiter sees it as given.
}

bool FormationAttemptRegistry::is_cancelled(std::string_view meeting_id) const
{
    std::lock_guard lock(cancelled_mutex_);
    return cancelled_meetings_.contains(meeting_id);
}

bool FormationAttemptRegistry::has_attempt(std::string_view member_id) const
{
    std::lock_guard lock(attempts_mutex_);
    return attempts_.contains(member_id);
}

void FormationAttemptRegistry::finish(std::string_view member_id)
{
    std::optional<core::OneshotSender<Completion>> sender;
    {
        std::lock_guard lock(attempts_mutex_);
        auto found = attempts_.find(member_id);
        if (found == attempts_.end())
            return;
        sender = std::exchange(found->second.completion_sender, std::nullopt);
        if (!found->second.cancelled)
            attempts_.erase(found);
    }
    if (sender)
        core::discard(sender->send(Completion{}));  // a canceller that stopped waiting needs nothing
}

std::vector<std::string> FormationAttemptRegistry::cancel_meeting(std::string_view meeting_id)
{
    {
        std::lock_guard lock(cancelled_mutex_);
        cancelled_meetings_.emplace(meeting_id);
    }
    std::vector<ExtractedAttempt> extracted;
    {
        std::lock_guard lock(attempts_mutex_);
        for (auto& [member_id, attempt] : attempts_) {
            if (attempt.meeting_id != meeting_id)
                continue;
            attempt.cancelled = true;
            extracted.push_back(ExtractedAttempt{std::exchange(attempt.completion_receiver, std::nullopt), member_id,
                                                 attempt.client, attempt.generation});
        }
    }
    std::stable_sort(extracted.begin(), extracted.end(),
                     [](const ExtractedAttempt& a, const ExtractedAttempt& b) { return a.generation < b.generation; });

    // All stops at once: a stopped client ends the member's pending agent call, and the
    // preparation then finishes its attempt.
    // One byte per stop (not vector<bool>, whose bits share words between threads).
    std::vector<std::uint8_t> stopped(extracted.size(), 0);
    {
        std::vector<std::jthread> stops;
        stops.reserve(extracted.size());
        for (std::size_t i = 0; i < extracted.size(); ++i) {
            const auto stop = [&, i](std::stop_token = {}) {
                stopped[i] = extracted[i].client->stop().has_value() ? 1 : 0;
            };
            // Without a thread of its own the stop runs here: later ones start a little later,
            // but every client is still stopped.
            if (auto started = start_thread_("member-stop", stop))
                stops.push_back(std::move(*started));
            else
                stop();
        }
    }
    for (auto& attempt : extracted)
        if (attempt.completion_receiver)
            core::discard(attempt.completion_receiver->wait());  // Closed: the attempt was replaced, as good as given

    std::vector<std::string> failed;
    std::lock_guard lock(attempts_mutex_);
    for (std::size_t i = 0; i < extracted.size(); ++i) {
        if (!stopped[i]) {
            failed.push_back(extracted[i].member_id);
            continue;
        }
        // A member that began again meanwhile holds a fresh attempt, which is not ours to remove.
        auto found = attempts_.find(extracted[i].member_id);
        if (found != attempts_.end() && found->second.cancelled)
            attempts_.erase(found);
    }
    return failed;
}

}  // namespace talvaro::agents
