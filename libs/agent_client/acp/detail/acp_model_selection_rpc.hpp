#pragma once

// Grok's model change: "session/set_model" completes only once the agent has also confirmed the
// change with its session notification.

#include "agent_client/acp/detail/acp_notifications.hpp"
#include "agent_client/acp/json_rpc/acp_rpc.hpp"
#include "agent_client/acp/json_rpc/connection_settings.hpp"
#include "agent_client/acp/json_rpc/detail/acp_request_client.hpp"
#include "core/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace talvaro::core {
class TaskRunner;
}

namespace talvaro::agent_client {

// The Grok agent's vendor notification that carries its session updates.
inline constexpr std::string_view GROK_SESSION_NOTIFICATION_METHOD = "_x.ai/session_notification";

// The notification reports a "model_changed" update for this session.
bool is_grok_model_change(const nlohmann::json& params, std::string_view session_id);

namespace acp_message {

nlohmann::json set_model_params(const std::string& session_id, const std::string& model_id,
                                const std::string& reasoning_effort);

}  // namespace acp_message

class AcpModelSelectionRpc {
public:
    // The two waits of a change run on `task_runner`; a refused wait fails the change as cancelled.
    AcpModelSelectionRpc(AcpRequestClient requests, std::shared_ptr<AcpNotifications> notifications,
                         std::weak_ptr<core::TaskRunner> task_runner,
                         std::chrono::milliseconds timeout = kModelChangeTimeout);

    // The confirmation wait is registered before the request is written and counts from then.
    core::Result<ModelChange, AgentClientError> set_model(const std::string& session_id, const std::string& model_id,
                                                          const std::string& reasoning_effort) const;

private:
    AcpRequestClient requests_;
    std::shared_ptr<AcpNotifications> notifications_;
    std::weak_ptr<core::TaskRunner> task_runner_;
    std::chrono::milliseconds timeout_;
};

}  // namespace talvaro::agent_client
