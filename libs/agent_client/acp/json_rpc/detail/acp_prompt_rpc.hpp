/*
 * Starts prompts on a connection and hands back their streamed replies. One queue, made with the
 * object, serves its prompts, and the connection's update routes are given that same queue to
 * fill. Each call gets its own operation, while the request client, interactions and diagnostics
 * are shared between calls.
 */
#pragma once

// The prompt side of a connection: "session/prompt" with its streamed reply and activity.

#include "agent_client/acp/detail/acp_interaction_requests.hpp"
#include "agent_client/acp/json_rpc/detail/acp_request_client.hpp"
#include "agent_client/acp/json_rpc/detail/prompt_diagnostics.hpp"
#include "agent_client/acp/prompt/detail/acp_stream_queue.hpp"
#include "agent_client/acp/prompt/detail/prompt_response.hpp"
#include "agent_client/acp/prompt/detail/reply_stream.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace talvaro::logging {
class MainLog;
}

namespace talvaro::agent_client {

namespace acp_message {

// Exactly one text block holding the whole prompt.
nlohmann::json prompt_params(const std::string& session_id, const std::string& text);

}  // namespace acp_message

class AcpPromptRpc {
public:
    AcpPromptRpc(AcpRequestClient requests, AcpInteractionRequests interactions,
                 std::shared_ptr<PromptDiagnostics> diagnostics, std::shared_ptr<logging::MainLog> log,
                 std::weak_ptr<core::TaskRunner> task_runner, PromptSettings settings = {});

    // Gives an operation even when the request cannot be written; the failure is then found in its
    // response.
    ReplyOperation prompt_operation(const std::string& session_id, const std::string& text,
                                    std::optional<ActivitySender> activity) const;
    // As prompt_operation, but a request that cannot be written is the error.
    core::Result<ReplyOperation, AgentClientError> start_prompt(const std::string& session_id, const std::string& text,
                                                                std::optional<ActivitySender> activity) const;

    const AcpStreamQueue& stream_queue() const noexcept { return queue_; }
    const AcpInteractionRequests& interactions() const noexcept { return interactions_; }

private:
    // What begin() hands to both public calls, so that each can report a failed start in its own
    // way.
    struct Begun {
        ReplyOperation operation;
        // Empty when the request was started; otherwise a copy of the error that the operation's
        // response also carries.
        std::optional<AgentClientError> start_failure;
    };
    Begun begin(const std::string& session_id, const std::string& text, std::optional<ActivitySender> activity) const;

    AcpRequestClient requests_;
    AcpInteractionRequests interactions_;
    std::shared_ptr<PromptDiagnostics> diagnostics_;
    std::shared_ptr<logging::MainLog> log_;
    // Weak, so that a prompt does not keep the runner alive.
    std::weak_ptr<core::TaskRunner> task_runner_;
    // The waiting log interval is read at each prompt, whereas the stream interval is used once,
    // to build the queue.
    PromptSettings settings_;
    AcpStreamQueue queue_;
};

}  // namespace talvaro::agent_client
