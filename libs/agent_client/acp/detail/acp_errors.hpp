#pragma once

// Classification of failures into AgentClientError codes. Every failure text reaches a code only
// through normalize_acp_error.

#include "agent_client/acp/acp_message.hpp"
#include "agent_client/agent_client_error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace talvaro::agent_client {

// Whether the text speaks of a missing or lost sign-in. Words are matched whole (with their
// usual inflections), so "author" or "authority" say nothing about a sign-in.
bool is_auth_error(std::string_view text);

// The message, ": " and the detail of `data` (a string itself, else its string "message", else
// its compact JSON); the message alone without data or with an empty detail.
std::string enrich_message(std::string_view message, const nlohmann::json* data);

// The failure of a model selection, as the model-selection service reports it.
struct ModelSelectionFailureMessage {
    std::string_view message;
};

AgentClientError normalize_acp_error(const AgentClientError& error, AgentClientErrorCode default_code,
                                     std::string_view fallback);
// An error answered by the agent (origin Agent) or made by the connection (origin Local). Only
// the agent's answers may become AuthRequired; the Host's own stop reads as Cancelled.
AgentClientError normalize_acp_error(const RpcError& error, FailureOrigin origin, AgentClientErrorCode default_code,
                                     std::string_view fallback);
AgentClientError normalize_acp_error(ModelSelectionFailureMessage failure, AgentClientErrorCode default_code,
                                     std::string_view fallback);

}  // namespace talvaro::agent_client
