#pragma once

// Assembles the components of one agent connection around its process.

#include "agent_client/acp/acp_process.hpp"
#include "agent_client/acp/detail/acp_frame_log.hpp"
#include "agent_client/acp/detail/acp_notifications.hpp"
#include "agent_client/acp/json_rpc/connection_settings.hpp"
#include "agent_client/acp/json_rpc/detail/acp_message_router.hpp"
#include "agent_client/acp/json_rpc/detail/acp_request_client.hpp"
#include "agent_client/acp/json_rpc/detail/acp_runtime.hpp"
#include "agent_client/acp/json_rpc/detail/client_answers.hpp"
#include "agent_client/acp/json_rpc/detail/prompt_diagnostics.hpp"
#include "logging/main_log.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace talvaro::agent_client {

// What exists before the router: the parts the message handlers are built from.
struct RpcComponentParts {
    AcpTransport transport;
    AcpRequestClient request_client;
    std::shared_ptr<AcpNotifications> notifications;
    std::shared_ptr<PromptDiagnostics> diagnostics;
    AgentResponder responder;
};

// Adds handlers to the routes. `routes.session_update_consumers` already holds the prompt
// diagnostics; consumers that must see an update before them go in front.
using RouteInstaller = std::function<void(const RpcComponentParts& parts, RouterRoutes& routes)>;

struct RpcComponents {
    std::shared_ptr<AcpRuntime> runtime;
    AcpRequestClient request_client;
    std::shared_ptr<AcpNotifications> notifications;
    std::shared_ptr<PromptDiagnostics> diagnostics;
    AgentResponder responder;
};

namespace rpc_components {

// Cannot fail; nothing runs until runtime->start().
RpcComponents assemble(AcpProcessOptions options, ConnectionSettings settings = {},
                       const RouteInstaller& install_routes = {});

}  // namespace rpc_components

}  // namespace talvaro::agent_client
