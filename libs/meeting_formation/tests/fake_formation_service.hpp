/*
 * Stands in for the real service where a test has to control when a preparation ends and what it
 * returns. One mutex guards the gate, the counters and the lists, and one condition variable
 * serves both the gate and the waits of the test. A preparation counts itself before it stops at
 * the gate, so a test can close the gate, wait until the preparation has been entered, act in
 * between and then open it.
 */
#pragma once

// A formation service for the flows above it: prepares members as told (optionally after a
// gate opens), and counts releases, abandons and cancelled starts.

#include "meeting_formation/meeting_formation_service.hpp"
#include "support/must_happen.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>

namespace talvaro::meeting_formation::test {

class FakeFormationService final : public MeetingFormationService {
public:
    core::Result<void, agent_client::AgentClientError> begin_meeting(std::string_view) override { return {}; }
    void cancel_meeting_start(std::string_view meeting_id) override
    {
        std::lock_guard lock(mutex_);
        cancelled_starts_.emplace_back(meeting_id);
    }
    core::Result<std::vector<std::string>, agent_client::AgentClientError>
    shared_directories_for_meeting(std::string_view) override
    {
        return std::vector<std::string>{};
    }
    core::Result<void, agent_client::AgentClientError> begin_resumed_meeting(std::string_view,
                                                                             const std::vector<std::string>&) override
    {
        return {};
    }
    core::Result<domain::MeetingMember, agent_client::AgentClientError>
    prepare_member(const domain::Meeting& meeting, const domain::MeetingMember& member, std::stop_token stop) override
    {
        // Goes through the recall variant with an empty list, so recalls_ gains one entry per
        // preparation whichever method was called.
        return prepare_member_with_recall(meeting, member, {}, std::move(stop));
    }
    core::Result<domain::MeetingMember, agent_client::AgentClientError>
    prepare_member_with_recall(const domain::Meeting&, const domain::MeetingMember& member,
                               std::vector<domain::MeetingRecallEntry> recall, std::stop_token stop) override
    {
        std::unique_lock lock(mutex_);
        ++preparations_;
        recalls_.push_back(std::move(recall));
        // Announced before the gate is awaited; otherwise wait_preparations could not return while
        // the gate is closed.
        changed_.notify_all();
        // Returns when the gate opens or a stop is requested. The result is not looked at, so a
        // stopped preparation goes on to the configured error or the joined member.
        changed_.wait(lock, stop, [&] { return gate_open_; });
        if (prepare_error)
            return std::unexpected(*prepare_error);
        auto joined = member;
        joined.status = domain::MeetingMemberStatus::Joined;
        // The count is read after the wait. The first preparation of member "m-member-1", with no
        // other entered, gives "session-m-member-1-1".
        joined.agent_session_id = "session-" + member.id + "-" + std::to_string(preparations_);
        return joined;
    }
    core::Result<void, agent_client::AgentClientError> release_member(const domain::MeetingMember& member) override
    {
        // Called before locking so that the hook may use the accessors of this double; the mutex
        // is not recursive.
        if (on_release)
            on_release(member);
        std::lock_guard lock(mutex_);
        // Recorded before the error is considered, so a release that fails still counts for
        // wait_releases.
        released_.push_back(member);
        changed_.notify_all();
        if (release_error)
            return std::unexpected(*release_error);
        return {};
    }
    std::vector<std::string> abandon_meeting(const domain::Meeting&) override
    {
        if (on_abandon)
            on_abandon();
        std::lock_guard lock(mutex_);
        // No notification is needed, as neither wait looks at this counter.
        ++abandons_;
        return abandon_failures;
    }

    void close_gate()
    {
        std::lock_guard lock(mutex_);
        gate_open_ = false;
    }
    void open_gate()
    {
        std::lock_guard lock(mutex_);
        gate_open_ = true;
        changed_.notify_all();
    }
    // Counts from construction and is satisfied by more than asked for; false means the time limit
    // ran out.
    bool wait_preparations(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, test_support::kMustHappen, [&] { return preparations_ >= count; });
    }
    bool wait_releases(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, test_support::kMustHappen, [&] { return released_.size() >= count; });
    }
    std::vector<domain::MeetingMember> released() const
    {
        std::lock_guard lock(mutex_);
        return released_;
    }
    std::vector<std::vector<domain::MeetingRecallEntry>> recalls() const
    {
        std::lock_guard lock(mutex_);
        return recalls_;
    }
    std::size_t abandons() const
    {
        std::lock_guard lock(mutex_);
        return abandons_;
    }

    std::vector<std::string> cancelled_starts() const
    {
        std::lock_guard lock(mutex_);
        return cancelled_starts_;
    }

    // Set before use. The hooks run outside the double's lock, at the start of the call.
    std::function<void(const domain::MeetingMember&)> on_release;
    std::function<void()> on_abandon;
    // Copied out on use and not reset, so each preparation fails while it is set.
    std::optional<agent_client::AgentClientError> prepare_error;
    std::optional<agent_client::AgentClientError> release_error;
    std::vector<std::string> abandon_failures;

private:
    mutable std::mutex mutex_;
    // The _any variant is needed because std::condition_variable has no wait that takes a stop
    // token.
    std::condition_variable_any changed_;
    bool gate_open_ = true;
    std::size_t preparations_ = 0;
    std::size_t abandons_ = 0;
    std::vector<domain::MeetingMember> released_;
    std::vector<std::vector<domain::MeetingRecallEntry>> recalls_;
    std::vector<std::string> cancelled_starts_;
};

}  // namespace talvaro::meeting_formation::test
