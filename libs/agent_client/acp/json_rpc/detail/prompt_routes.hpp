#pragma once

// The hooks a prompt's connection puts into the router: the tool-call locations that complete
// permission requests, and the session's reply stream.

#include "agent_client/acp/json_rpc/detail/acp_message_router.hpp"
#include "agent_client/acp/prompt/detail/acp_stream_queue.hpp"
#include "agent_client/acp/prompt/detail/tool_call_locations.hpp"

#include <memory>

namespace talvaro::agent_client::prompt_routes {

// Locations are recorded before the diagnostics see an update, the reply stream after them; the
// reply reader wakes once per batch of lines, not once per chunk.
void install(RouterRoutes& routes, std::shared_ptr<ToolCallLocations> locations, AcpStreamQueue stream_queue);

}  // namespace talvaro::agent_client::prompt_routes
