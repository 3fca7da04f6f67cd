#pragma once

// The AgentClient of agents spoken to over ACP. One client serves one agent of one product and
// owns at most one agent process and one session at a time. Copies are handles onto the same
// state, as the prompt relay and recovery use them.

#include "core/result.hpp"
#include "agent_client/acp/acp_agent_client/options.hpp"
#include "agent_client/agent_client.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace talvaro::agent_client {

inline constexpr std::string_view kNoActiveSessionMessage = "No active session \u2014 call start() first";
inline constexpr std::string_view kSessionStartCancelledMessage = "Session start cancelled";
inline constexpr std::string_view kStreamInterruptedMessage = "Stream interrupted";

struct ActiveSession {
    std::string session_id;
    std::shared_ptr<AcpRpc> rpc;
};

class AcpAgentClient final : public AgentClient {
public:
    // Each mutex but the start mutex guards only a look-up or a swap of its value, never a request
    // to the agent.
    struct Shared {
        std::mutex session_mutex;
        std::optional<ActiveSession> session;
        // The connection of a session being started, until activation.
        std::mutex slot_mutex;
        std::shared_ptr<AcpRpc> slot;
        std::mutex model_mutex;
        std::optional<domain::SupportedModelConfigurations> saved_model;
        std::atomic<bool> interrupt_requested{false};
        std::atomic<bool> stop_requested{false};
        // Held for a whole start (start() and recovery's restart), across the "initialize" and
        // "session/new" (or "session/resume") requests, so two starts never race for the slot.
        // Safe to hold across those waits: it is taken first and only by a start, never under
        // another of these mutexes; stop() never takes it but empties the slot and stops the
        // starting connection, which fails the start's pending requests, so a start never
        // outwaits a stop; and nothing on the connection's threads takes it.
        std::mutex start_mutex;
        // The instructions of the last start, guarded by the start mutex; a session that
        // recovery opens gets them too.
        std::optional<std::string> start_instructions;
    };

    AcpAgentClient(domain::AgentType agent_type, AcpAgentClientOptions options);

    const domain::AgentType& agent_type() const override { return *agent_type_; }
    bool check_availability() override;
    core::Result<void, AgentClientError> start(std::optional<std::string> instructions) override;
    core::Result<void, AgentClientError> set_model_selection(
        const domain::SupportedModelConfigurations& selection) override;
    core::Result<std::pair<ReplyStream, ActivityStream>, AgentClientError> send(std::string prompt) override;
    core::Result<AgentOperation, AgentClientError> send_operation(std::string prompt) override;
    core::Result<void, AgentClientError> interrupt() override;
    core::Result<void, AgentClientError> stop() override;

    const AcpAgentClientOptions& options() const noexcept { return *options_; }
    Shared& shared() const noexcept { return *shared_; }
    logging::MainLog& log() const noexcept { return *log_; }
    nlohmann::json diagnostic_meta(const std::optional<std::string>& session_id = std::nullopt,
                                   const std::optional<std::string>& error = std::nullopt) const;

    // The active session's id and connection, copied out.
    std::optional<ActiveSession> active_session() const;
    // The interrupt of a running turn: flag, broker items, "session/cancel".
    core::Result<void, AgentClientError> interrupt_session(const ActiveSession& session) const;

private:
    std::shared_ptr<const domain::AgentType> agent_type_;
    std::shared_ptr<const AcpAgentClientOptions> options_;
    std::shared_ptr<logging::MainLog> log_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace talvaro::agent_client
