#pragma once

// The pending "session/prompt" response of one attempt and what it becomes.

#include "agent_client/acp/detail/acp_pending_requests.hpp"
#include "agent_client/acp/json_rpc/connection_settings.hpp"
#include "agent_client/acp/json_rpc/detail/acp_transport.hpp"
#include "agent_client/acp/json_rpc/detail/prompt_diagnostics.hpp"
#include "agent_client/acp/prompt/activity_forwarder.hpp"
#include "agent_client/acp/prompt/detail/acp_stream_queue.hpp"
#include "agent_client/agent_client.hpp"
#include "core/channel.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace talvaro::agent_client {

// What the response of one prompt becomes: the result the reply stream ends with, and the
// attempt's outcome.
struct PromptResultPair {
    OperationResult reply_result;
    OperationResult stream_outcome;
};

// The pending "session/prompt" response of one attempt, or the error that kept it from starting.
class PromptResponse {
public:
    using PendingPermissionCount = std::function<std::size_t(std::string_view session_id)>;

    static PromptResponse failed_to_start(AgentClientError error);
    static PromptResponse started(PendingRequest request, PromptObservation observation, std::string session_id,
                                  AcpTransport transport, PendingPermissionCount pending_permissions,
                                  std::chrono::milliseconds waiting_log_interval = kPromptWaitingLogInterval);

    PromptResponse(PromptResponse&&) noexcept = default;
    PromptResponse& operator=(PromptResponse&&) = delete;

    // The result pair once the response is there; nullopt at the deadline. While it waits it logs
    // "acp:prompt:response:waiting" once per waiting-log interval.
    std::optional<PromptResultPair> wait_until(std::chrono::steady_clock::time_point deadline);

private:
    struct Observation {
        PendingRequest request;
        PromptObservation observation;
        std::string session_id;
        std::chrono::steady_clock::time_point started;
        AcpTransport transport;
        PendingPermissionCount pending_permissions;
        std::chrono::milliseconds waiting_log_interval;
        std::chrono::steady_clock::time_point next_waiting_log;
    };

    explicit PromptResponse(std::optional<AgentClientError> start_error, std::optional<Observation> observation)
        : start_error_(std::move(start_error)), observation_(std::move(observation))
    {
    }
    void waiting();
    PromptResultPair finish(RequestOutcome outcome);

    std::optional<AgentClientError> start_error_;
    std::optional<Observation> observation_;
};

// The stop reason of a "session/prompt" result: one of the five known words, "other" for any
// other string, none without a string "stopReason".
std::optional<std::string> prompt_stop_reason(const nlohmann::json& result);

}  // namespace talvaro::agent_client
