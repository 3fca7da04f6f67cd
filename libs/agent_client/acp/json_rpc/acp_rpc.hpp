#pragma once

// The typed surface of one agent process's ACP connection. Every operation blocks its caller
// until its result is there; the interface is held and called through a shared handle.

#include "agent_client/acp/acp_session_params.hpp"
#include "agent_client/acp/prompt/activity_forwarder.hpp"
#include "agent_client/agent_client.hpp"
#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

namespace talvaro::agent_client {

// The response's "result" and the params of the notification that confirmed the change.
struct ModelChange {
    nlohmann::json result;
    nlohmann::json notification;
};

class AcpRpc {
public:
    virtual ~AcpRpc() = default;

    virtual core::Result<void, AgentClientError> initialize() = 0;
    virtual core::Result<std::string, AgentClientError> new_session(const AcpNewSessionOptions& options) = 0;
    virtual core::Result<std::string, AgentClientError> resume_session(const AcpResumeSessionOptions& options) = 0;
    virtual core::Result<void, AgentClientError> set_session_mode(const std::string& session_id,
                                                                  const std::string& mode_id) = 0;
    virtual core::Result<nlohmann::json, AgentClientError>
    set_session_config_option(const std::string& session_id, const std::string& config_id, nlohmann::json value,
                              std::optional<std::string> value_type) = 0;
    virtual core::Result<ModelChange, AgentClientError> set_session_model(const std::string& session_id,
                                                                          const std::string& model_id,
                                                                          const std::string& reasoning_effort) = 0;
    // The activity sender may be absent: the prompt then forwards no activity.
    virtual ReplyStream prompt(const std::string& session_id, const std::string& text,
                               std::optional<ActivitySender> activity) = 0;
    // Always an operation: a request that cannot be written reaches the caller through the
    // operation's stream and outcome.
    virtual ReplyOperation prompt_operation(const std::string& session_id, const std::string& text,
                                            std::optional<ActivitySender> activity) = 0;
    // The same prompt for a caller that acts on a request that cannot be written (the client's
    // own recovery): that failure is the call's error, and the activity sender is dropped.
    virtual core::Result<ReplyOperation, AgentClientError>
    start_prompt(const std::string& session_id, const std::string& text, std::optional<ActivitySender> activity) = 0;
    virtual core::Result<void, AgentClientError> cancel(const std::string& session_id) = 0;
    virtual core::Result<void, AgentClientError> stop() = 0;
};

}  // namespace talvaro::agent_client
