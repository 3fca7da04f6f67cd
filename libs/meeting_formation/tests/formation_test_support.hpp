/*
 * Runs the real service and router over scripted clients and keeps each client made, so a test can
 * script members, create a meeting, wait for its completion line and then inspect cache, payloads,
 * sessions and clients. Scripts and refusals have to be in place before the meeting is created,
 * because the factory looks them up by agent member name at the moment a client is requested.
 * Client creation can run on preparation threads while the test reads, so the maps share one
 * mutex.
 */
#pragma once

// A formation service and router over fake agent clients, one script per agent member name, with
// the listener's payloads collected.

#include "agent_client/testing/scripted_agent_client.hpp"
#include "agents/active_agent_session_registry.hpp"
#include "common_skills/implementation/selected.hpp"
#include "common_skills/shared_directory_sandbox/implementation/selected.hpp"
#include "core/task_runner.hpp"
#include "domain/meeting/meeting_cache.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "meeting_formation/default_meeting_formation_router.hpp"
#include "meeting_formation/default_meeting_formation_service.hpp"
#include "meeting_formation/testing/fake_agent_client_factory.hpp"
#include "meeting_transcript_persistence/meeting_persistence_services.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace talvaro::meeting_formation::test {

using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;
using agent_client::testing::AgentScript;
using agent_client::testing::ScriptedAgentClient;

// Leaves auth_method at its default; a test that needs another value sets it on the returned copy.
inline domain::AgentMember agent(std::string id, std::string name, domain::AgentProvider provider,
                                 domain::AgentProductName product)
{
    domain::AgentMember member;
    member.id = std::move(id);
    member.name = std::move(name);
    member.agent_type.provider = provider;
    member.agent_type.product = domain::AgentProduct{product, std::nullopt};
    return member;
}

inline domain::AgentMember ada()
{
    return agent("ada", "Ada", domain::AgentProvider::Anthropic, domain::AgentProductName::ClaudeCode);
}
inline domain::AgentMember linus()
{
    return agent("linus", "Linus", domain::AgentProvider::OpenAi, domain::AgentProductName::Codex);
}
inline domain::AgentMember grace()
{
    return agent("grace", "Grace", domain::AgentProvider::Xai, domain::AgentProductName::GrokBuild);
}

// Collects the member status payloads a listener is given.
class PayloadSink {
public:
    std::shared_ptr<const MemberStatusListener> listener()
    {
        // The listener holds a bare pointer to this sink, so the sink must outlive the
        // preparations that report to it.
        return std::make_shared<const MemberStatusListener>([this](const domain::MeetingMemberStatusPayload& p) {
            std::lock_guard lock(mutex_);
            payloads_.push_back(p);
            changed_.notify_all();
        });
    }
    std::vector<domain::MeetingMemberStatusPayload> payloads() const
    {
        std::lock_guard lock(mutex_);
        return payloads_;
    }
    // Looks at the total received so far, so payloads that came before the call count too. False
    // means the timeout passed first.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = test_support::kMustHappen) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return payloads_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<domain::MeetingMemberStatusPayload> payloads_;
};

// Opens once `count` threads have arrived; a waiter that is not joined in time gives up.
class Latch {
public:
    explicit Latch(std::size_t count) : count_(count) {}
    bool arrive_and_wait(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        // With a count of 3, the first two arrivals sleep and the third wakes them, then passes
        // its own wait at once because the condition already holds. A thread that gave up stays
        // counted as arrived.
        if (++arrived_ >= count_)
            opened_.notify_all();
        return opened_.wait_for(lock, timeout, [&] { return arrived_ >= count_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    std::size_t count_;
    std::size_t arrived_ = 0;
};

class FormationFixture : public ::testing::Test {
protected:
    FormationFixture()
    {
        // The callback reaches the maps through a bare this pointer, which is why the destructor
        // has to stop the runner while they still exist.
        factory_ = std::make_shared<testing::FakeAgentClientFactory>(
            [this](const domain::AgentType& type, const agent_client::CreateAgentClientOptions& options)
                -> testing::FakeAgentClientFactory::ClientResult {
                const auto name = options.interaction_context ? options.interaction_context->agent_member_name : "";
                std::lock_guard lock(mutex_);
                // A refusal wins over a script for the same name, and no client is recorded for
                // it, so client(name) stays null.
                if (auto refusal = refusals_.find(name); refusal != refusals_.end())
                    return std::unexpected(refusal->second);
                AgentScript script;
                if (auto found = scripts_.find(name); found != scripts_.end())
                    script = found->second;
                // Overwrites a session id set in the script. The id follows from the member id,
                // such as "session-" plus "<meeting>-member-1", which lets tests compute it
                // beforehand.
                script.session_id = "session-" + options.interaction_context->meeting_member_id;
                auto client = std::make_shared<ScriptedAgentClient>(type, std::move(script));
                // Kept by name in the order of creation: client("Ada", 1) is the second client
                // made for that name, also when it belongs to a later meeting.
                clients_[name].push_back(client);
                return client;
            });
        service_ = DefaultMeetingFormationService::with_components(
            factory_, sessions_, std::make_shared<common_skills::SharedDirectorySandboxServiceImplementation>(),
            std::make_shared<common_skills::CommonSkillsServiceImplementation>(), log_);
        router_ = std::make_shared<DefaultMeetingFormationRouter>(
            service_, cache_, meeting_transcript_persistence::create_meeting_persistence()->active_meeting_persistence,
            tasks_, log_);
    }
    // Runs before any field is destroyed. Background preparations still use the maps, the mutex
    // and the sink, so the runner has to be shut down first.
    ~FormationFixture() override { tasks_->shutdown(); }

    void script(const std::string& name, AgentScript script)
    {
        std::lock_guard lock(mutex_);
        scripts_[name] = std::move(script);
    }
    void refuse(const std::string& name, AgentClientError error)
    {
        std::lock_guard lock(mutex_);
        // Replaces an earlier refusal and, unlike operator[], asks for no default constructor of
        // the error type.
        refusals_.insert_or_assign(name, std::move(error));
    }
    std::shared_ptr<ScriptedAgentClient> client(const std::string& name, std::size_t n = 0)
    {
        std::lock_guard lock(mutex_);
        auto found = clients_.find(name);
        // Null means that the client has not been made yet, which eventually_started uses as its
        // polling condition.
        if (found == clients_.end() || found->second.size() <= n)
            return nullptr;
        return found->second[n];
    }

    // Gives no model selections, so each member gets the default configuration of its product. The
    // returned meeting is the shell; the outcome has to be read with cached() after wait_complete.
    domain::Meeting create(std::vector<domain::AgentMember> members)
    {
        auto meeting =
            router_->create_meeting(std::string("Subject"), std::move(members), std::nullopt, sink_.listener());
        EXPECT_TRUE(meeting.has_value()) << meeting.error().message;
        return *meeting;
    }
    // The line is not tied to a meeting id, so a test that creates several meetings clears the log
    // before each one.
    bool wait_complete(std::chrono::milliseconds timeout = test_support::kMustHappen)
    {
        return log_->wait_for("formation:createMeeting:complete", timeout).has_value();
    }
    // value() throws for an unknown id, which fails the test at that point.
    domain::Meeting cached(const std::string& id) { return cache_->get(id).value(); }
    // The named member's first client was made and has entered its start.
    bool eventually_started(const std::string& name)
    {
        std::shared_ptr<ScriptedAgentClient> made;
        // The assignment inside the condition keeps the client that ended the polling. If none
        // appears, the && stops before the null pointer is used.
        return test_support::eventually([&] { return (made = client(name)) != nullptr; }) &&
            made->wait_started(test_support::kMustHappen);
    }

    // This and the next three objects are made by their initializers before the constructor body
    // runs, which then hands them to the service and the router.
    std::shared_ptr<logging::CapturingMainLog> log_ = std::make_shared<logging::CapturingMainLog>();
    std::shared_ptr<core::TaskRunner> tasks_ = std::make_shared<core::TaskRunner>();
    std::shared_ptr<agents::ActiveAgentSessionRegistry> sessions_ =
        std::make_shared<agents::ActiveAgentSessionRegistry>();
    std::shared_ptr<domain::MeetingCache> cache_ = std::make_shared<domain::MeetingCache>();
    std::shared_ptr<testing::FakeAgentClientFactory> factory_;
    std::shared_ptr<DefaultMeetingFormationService> service_;
    std::shared_ptr<DefaultMeetingFormationRouter> router_;
    PayloadSink sink_;

    std::mutex mutex_;
    std::map<std::string, AgentScript> scripts_;
    std::map<std::string, AgentClientError> refusals_;
    std::map<std::string, std::vector<std::shared_ptr<ScriptedAgentClient>>> clients_;
};

}  // namespace talvaro::meeting_formation::test
