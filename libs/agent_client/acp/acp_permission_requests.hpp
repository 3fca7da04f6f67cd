#pragma once

#include "agent_client/acp/acp_opened_sessions.hpp"
#include "agent_client/permissions/permission_types.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace talvaro::logging {
class MainLog;
}

namespace talvaro::agent_client {

// Queues the JSON-RPC result for an agent request on the connection's write task.
using AcpResultSender = std::function<void(const AcpRequestId&, nlohmann::json)>;
// Where a connection's permission requests go; the answer comes through the responder.
using PermissionHandler = std::function<void(AgentPermissionRequest, PermissionResponder)>;

// The permission requests of one connection that have not been answered. Copies share all state.
// Each request is answered exactly once: selected, or cancelled.
class AcpPermissionRequests {
public:
    // Without a handler every request is answered cancelled at once. Requests that name a
    // session `sessions` does not hold are answered cancelled and never reach the handler.
    AcpPermissionRequests(AcpResultSender result_sender, std::shared_ptr<const PermissionHandler> handler,
                          std::shared_ptr<const AcpOpenedSessions> sessions, std::shared_ptr<logging::MainLog> log);

    // A request already pending under the same session and id (an agent reusing an id) is
    // answered cancelled first; its responder no longer reaches the new one.
    void add(AgentPermissionRequest request);
    void select(const AgentPermissionRequest& request, std::string option_id);
    void cancel(const AgentPermissionRequest& request);
    void cancel_session(std::string_view session_id);
    std::size_t pending_count(std::string_view session_id) const;
    bool remove(const AgentPermissionRequest& request);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace talvaro::agent_client
