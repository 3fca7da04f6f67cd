#pragma once

#include "agent_client/agent_client_error.hpp"

#include <string>

namespace talvaro::agent_runtimes::codex::detail {

// A Codex launch that cannot go ahead, as the agent client reports it.
inline agent_client::AgentClientError unavailable(std::string message)
{
    return agent_client::AgentClientError::local(agent_client::AgentClientErrorCode::UnavailableRuntime,
                                                 std::move(message));
}

}  // namespace talvaro::agent_runtimes::codex::detail
