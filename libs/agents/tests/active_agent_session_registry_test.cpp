/*
 * Checks that the session registry keeps one shared client per session id, and that releasing an
 * id both stops its client and drops the entry, even when the stop fails. Scripted clients stand
 * in for agents; their recorded stops and shared-pointer counts show what the registry did to
 * them.
 */
#include "agent_client/testing/scripted_agent_client.hpp"
#include "agents/active_agent_session_registry.hpp"

#include <gtest/gtest.h>

namespace talvaro::agents {
namespace {

using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;
using agent_client::testing::AgentScript;
using agent_client::testing::ScriptedAgentClient;

TEST(ActiveAgentSessionRegistry, ReleasingAnUnknownSessionStopsNothing)
{
    ActiveAgentSessionRegistry sessions;
    auto released = sessions.release("none");
    ASSERT_TRUE(released.has_value());
    // The result has two layers: an error means the stop failed, while the bool tells whether
    // there was a session to release. An unknown id is thus a success holding false.
    EXPECT_FALSE(*released);
}

TEST(ActiveAgentSessionRegistry, ReleaseStopsTheClientAndForgetsTheSession)
{
    ActiveAgentSessionRegistry sessions;
    auto client = std::make_shared<ScriptedAgentClient>(domain::AgentType{}, AgentScript{});
    sessions.set("s1", client);
    EXPECT_EQ(sessions.get("s1"), client);
    auto released = sessions.release("s1");
    ASSERT_TRUE(released.has_value());
    EXPECT_TRUE(*released);
    EXPECT_EQ(client->stops(), 1u);
    EXPECT_EQ(sessions.get("s1"), nullptr);
}

TEST(ActiveAgentSessionRegistry, AFailedStopStillForgetsTheSessionAndReportsTheError)
{
    ActiveAgentSessionRegistry sessions;
    AgentScript script;
    script.stop_error = AgentClientError(AgentClientErrorCode::StreamFailure, "cannot stop");
    sessions.set("s1", std::make_shared<ScriptedAgentClient>(domain::AgentType{}, script));
    auto released = sessions.release("s1");
    ASSERT_FALSE(released);
    EXPECT_EQ(released.error().message(), "cannot stop");
    EXPECT_EQ(sessions.size(), 0u);
}

TEST(ActiveAgentSessionRegistry, SetReplacesTheSessionsClient)
{
    ActiveAgentSessionRegistry sessions;
    auto first = std::make_shared<ScriptedAgentClient>(domain::AgentType{}, AgentScript{});
    auto second = std::make_shared<ScriptedAgentClient>(domain::AgentType{}, AgentScript{});
    sessions.set("s1", first);
    sessions.set("s1", second);
    EXPECT_EQ(sessions.get("s1"), second);
    // Only the local `first` still owns the old client; a count of 2 would mean that the registry
    // had kept it after the replacement.
    EXPECT_EQ(first.use_count(), 1);
}

}  // namespace
}  // namespace talvaro::agents
