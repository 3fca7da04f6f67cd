#pragma once

#include "agent_client/agent_client_error.hpp"

#include <string>

namespace talvaro::agent_client {

// A system error of the connection (launch, write, stop) as the client reports it.
AgentClientError process_error(std::string system_error_text);

}  // namespace talvaro::agent_client
