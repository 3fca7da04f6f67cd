#pragma once

// The state of one AcpAgentClient and what its steps (session_startup, session_lifecycle,
// spawn_environment, rpc_factory, interaction_handlers, prompt_recovery, operation_relay) share.
// Shared by the client's copies and by the tasks of its running prompts.

#include "agent_client/acp/acp_agent_client/acp_agent_client.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace talvaro::agent_client {

class AcpAgentClient::Impl {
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
        // One source per sign-in recovery under way, fired by an interrupt or a stop.
        std::mutex relogin_mutex;
        std::vector<std::stop_source> relogins;
    };

    Impl(domain::AgentType agent_type, AcpAgentClientOptions options);
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    const domain::AgentType& agent_type() const noexcept { return agent_type_; }
    const AcpAgentClientOptions& options() const noexcept { return options_; }
    Shared& shared() const noexcept { return shared_; }
    logging::MainLog& log() const noexcept { return *log_; }
    nlohmann::json diagnostic_meta(const std::optional<std::string>& session_id = std::nullopt,
                                   const std::optional<std::string>& error = std::nullopt) const;

    // The active session's id and connection, copied out.
    std::optional<ActiveSession> active_session() const;
    // The interrupt of a running turn: flag, broker items, "session/cancel".
    core::Result<void, AgentClientError> interrupt_session(const ActiveSession& session) const;

    // Runs the re-login handler (there must be one) with a token that cancel_relogins fires; one
    // asked for after a stop (or, with `interruptible`, an interrupt) gets it fired already.
    core::Result<bool, AgentClientError> relogin(const AgentClientError& error, bool interruptible) const;
    void cancel_relogins() const;

private:
    const domain::AgentType agent_type_;
    const AcpAgentClientOptions options_;
    const std::shared_ptr<logging::MainLog> log_;
    mutable Shared shared_;
};

}  // namespace talvaro::agent_client
