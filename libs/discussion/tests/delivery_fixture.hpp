#pragma once

// The set-up the delivery suites share: a task runner, a capturing log, a session registry with
// scripted agent clients, and the service over them. The runner is shut down first at the end,
// so every detached task has finished before the clients and streams go.

#include "agent_client/testing/scripted_agent_client.hpp"
#include "agents/active_agent_session_registry.hpp"
#include "core/task_runner.hpp"
#include "discussion/default_discussion_service.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/must_happen.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace talvaro::discussion {
// The delivery suites script their agents with the agent client's test double.
namespace testing = agent_client::testing;
}  // namespace talvaro::discussion

namespace talvaro::discussion::test_fixture {

using namespace std::chrono_literals;

using test_support::kMustHappen;

inline domain::MeetingMember member(std::string id, std::optional<std::string> session_id)
{
    domain::MeetingMember m;
    m.id = std::move(id);
    m.meeting_id = "meeting-1";
    m.agent_member.name = "Member " + m.id;
    m.agent_session_id = std::move(session_id);
    return m;
}

inline std::string text_of(const agent_client::ReplyItem& item)
{
    return item ? item->delta : "error:" + item.error().message();
}

class DeliveryTest : public ::testing::Test {
protected:
    DeliveryTest()
        : tasks(std::make_shared<core::TaskRunner>()), log(std::make_shared<logging::CapturingMainLog>()),
          registry(std::make_shared<agents::ActiveAgentSessionRegistry>()),
          service(std::make_shared<DefaultDiscussionService>(registry, tasks, log))
    {
    }
    ~DeliveryTest() override { tasks->shutdown(); }

    std::shared_ptr<testing::ScriptedAgentClient> add_agent(const std::string& session_id)
    {
        auto client = std::make_shared<testing::ScriptedAgentClient>(tasks);
        registry->set(session_id, client);
        return client;
    }

    DeliveryContext context() const { return DeliveryContext{tasks, log}; }

    std::shared_ptr<core::TaskRunner> tasks;
    std::shared_ptr<logging::CapturingMainLog> log;
    std::shared_ptr<agents::ActiveAgentSessionRegistry> registry;
    std::shared_ptr<DefaultDiscussionService> service;
};

// Reads a reply to its end.
inline std::vector<std::string> read_all(ReplyReceiver& reply)
{
    std::vector<std::string> items;
    while (auto item = reply.recv())
        items.push_back(text_of(*item));
    return items;
}

}  // namespace talvaro::discussion::test_fixture
