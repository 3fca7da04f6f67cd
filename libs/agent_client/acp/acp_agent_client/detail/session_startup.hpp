#pragma once

// Turns an idle client into one with an open agent session: prepares the environment and the
// workspace instructions, builds a new connection, initializes the agent, opens or resumes the
// session and applies the session mode. Making the session active is activation's job.

#include "agent_client/acp/acp_agent_client/detail/acp_agent_client_impl.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvaro::agent_client {

inline constexpr std::string_view kCodexModeMessage = "Codex requires the restricted agent session mode.";

struct AcpStartOptions {
    std::vector<std::filesystem::path> additional_directories;
    std::optional<std::string> instructions;
    std::optional<std::string> resume_session_id;
    std::filesystem::path working_directory;
    std::optional<std::string> session_mode_id;
    AcpSessionDefaults session_defaults;
    InstructionMode instruction_mode = InstructionMode::Append;
};

namespace session_startup {

core::Result<std::pair<std::string, std::shared_ptr<AcpRpc>>, AgentClientError>
start_session(const AcpAgentClient::Impl& client, std::optional<std::string> instructions);
core::Result<void, AgentClientError> prepare_common_skills(const AcpAgentClient::Impl& client);
AcpStartOptions start_options(const AcpAgentClient::Impl& client, std::optional<std::string> instructions);
AgentClientError start_cancelled_error();

}  // namespace session_startup

namespace acp_session_start {

// Initialize, new or resumed session, session mode; the session id.
core::Result<std::string, AgentClientError> start_acp_session(AcpRpc& rpc, const domain::AgentType& agent_type,
                                                              const AcpStartOptions& options);

}  // namespace acp_session_start

}  // namespace talvaro::agent_client
