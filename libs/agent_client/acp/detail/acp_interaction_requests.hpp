#pragma once

// The connection's end of the agent's requests that wait for the Host: permission requests and
// questions. Built before the connection is assembled; its route installer plugs both tables into
// the connection's router.

#include "agent_client/acp/acp_elicitation_requests.hpp"
#include "agent_client/acp/acp_opened_sessions.hpp"
#include "agent_client/acp/acp_permission_requests.hpp"
#include "agent_client/acp/json_rpc/detail/rpc_components.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::logging {
class MainLog;
}

namespace talvaro::agent_client {

inline constexpr std::string_view kRequestPermissionMethod = "session/request_permission";
inline constexpr std::string_view kElicitationCreateMethod = "elicitation/create";

// Copies share all state.
class AcpInteractionRequests {
public:
    // A null handler answers every request of its kind cancelled at once.
    AcpInteractionRequests(std::shared_ptr<const PermissionHandler> permission_handler,
                           std::shared_ptr<const QuestionHandler> question_handler,
                           std::shared_ptr<logging::MainLog> log);

    // Pass to rpc_components::assemble; installs the routes of "session/request_permission" and
    // "elicitation/create" around that connection's responder. One connection per instance.
    RouteInstaller route_installer() const;

    // The session methods call this once the agent has created or resumed a session: only
    // requests naming such a session reach the handlers.
    void session_opened(std::string session_id) const;
    const std::shared_ptr<AcpOpenedSessions>& opened_sessions() const;

    // Answers every pending permission request of the session cancelled.
    void cancel_session(std::string_view session_id) const;
    std::size_t pending_count(std::string_view session_id) const;

    // Present once the routes are installed.
    std::optional<AcpPermissionRequests> permission_requests() const;
    std::optional<AcpElicitationRequests> question_requests() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace talvaro::agent_client
