/*
 * Turns a failed prompt into a fresh active session on which it can be sent again. may_recover
 * judges whether an attempt qualifies; recover then runs its steps strictly in turn, and the first
 * one that fails ends the repair with its own error. Nothing is kept here: the functions read and
 * change the client's shared state, where the session, the saved model and the start each have a
 * mutex of their own and the stop and interrupt flags are atomics.
 */
#include "agent_client/acp/acp_agent_client/detail/prompt_recovery.hpp"

#include "agent_client/acp/acp_agent_client/detail/session_lifecycle.hpp"
#include "agent_client/acp/acp_agent_client/detail/session_startup.hpp"
#include "agent_client/acp/acp_message.hpp"
#include "agent_client/acp/detail/acp_errors.hpp"
#include "core/result.hpp"
#include "logging/main_log.hpp"

namespace talvaro::agent_client::prompt_recovery {

AgentClientError normalized_error(const AcpAgentClient::Impl& client, const AgentClientError& error)
{
    // Compared on the error as it came in; the log entry and the caller get the message of the
    // normalised one.
    const bool process_stopped = error.message() == kProcessStoppedMessage;
    auto normalised = normalize_acp_error(error, AgentClientErrorCode::StreamFailure, "Stream failed");
    std::optional<std::string> session_id;
    {
        // Only the id is copied under the lock, so building the diagnostics and logging run
        // without session_mutex. With no active session the id stays empty.
        auto& shared = client.shared();
        std::lock_guard lock(shared.session_mutex);
        if (shared.session)
            session_id = shared.session->session_id;
    }
    auto meta = client.diagnostic_meta(session_id, normalised.message());
    meta["originalErrorCode"] = to_string(error.code());
    meta["normalizedErrorCode"] = to_string(normalised.code());
    meta["processStopped"] = process_stopped;
    meta["stopRequested"] = client.shared().stop_requested.load(std::memory_order_acquire);
    client.log().warn("acp:prompt:fail", meta);
    return normalised;
}

core::Result<void, AgentClientError> recover_auth(const AcpAgentClient::Impl& client, const AgentClientError& error)
{
    auto meta = client.diagnostic_meta();
    meta["errorCode"] = to_string(error.code());
    meta["stopRequested"] = client.shared().stop_requested.load(std::memory_order_acquire);
    client.log().debug("acp:auth-recovery:start", meta);
    // Stays false without a re-login handler, so the function then ends by returning the input
    // error.
    bool recovered = false;
    if (client.options().relogin_handler) {
        // An error from the handler replaces the input error and skips the end event; an answer of
        // false still logs the end event with recovered false, then returns the input error.
        auto answer = client.relogin(error, true);
        if (!answer) {
            meta["errorCode"] = to_string(answer.error().code());
            client.log().debug("acp:auth-recovery:fail", meta);
            return std::unexpected(std::move(answer.error()));
        }
        recovered = *answer;
    }
    meta["recovered"] = recovered;
    client.log().debug("acp:auth-recovery:end", meta);
    if (!recovered)
        return std::unexpected(error);
    return {};
}

void stop_active(const AcpAgentClient::Impl& client)
{
    std::optional<ActiveSession> taken;
    {
        auto& shared = client.shared();
        std::lock_guard lock(shared.session_mutex);
        // Taking the session out under the lock means that a second caller finds nothing and
        // cannot stop it twice; stop() itself runs after the lock is dropped.
        taken = std::exchange(shared.session, std::nullopt);
    }
    if (taken)
        core::discard(taken->rpc->stop());
}

core::Result<ActiveSession, AgentClientError> restart(const AcpAgentClient::Impl& client)
{
    auto& shared = client.shared();
    // Held over both the start and the activation, because start_session counts on starts being
    // serialised. slot_mutex and session_mutex are taken while this one is held, so taking
    // start_mutex under either of them could deadlock.
    std::lock_guard start_lock(shared.start_mutex);
    auto [session_id, rpc] = TRY(session_startup::start_session(client, shared.start_instructions));
    // Id and connection are copied here, not moved, since the returned session needs them too; it
    // shares its connection with the active one.
    TRY(session_lifecycle::activate(client, session_id, rpc));
    return ActiveSession{std::move(session_id), std::move(rpc)};
}

core::Result<void, AgentClientError> reapply_model(const AcpAgentClient::Impl& client, const ActiveSession& session)
{
    std::optional<domain::SupportedModelConfigurations> saved;
    {
        auto& shared = client.shared();
        // The selection is copied so that the call to the runtime does not hold model_mutex.
        std::lock_guard lock(shared.model_mutex);
        saved = shared.saved_model;
    }
    if (!saved)
        return {};
    TRY(client.options().runtime->set_agent_model_selection(client.agent_type(), *saved, session.rpc,
                                                            session.session_id));
    return {};
}

bool may_recover(const AcpAgentClient::Impl& client, const AgentClientError& normalised, bool produced_output)
{
    const auto& shared = client.shared();
    return normalised.code() != AgentClientErrorCode::Cancelled && !normalised.is_local_failure() && !produced_output &&
        !shared.stop_requested.load(std::memory_order_acquire) &&
        !shared.interrupt_requested.load(std::memory_order_acquire);
}

core::Result<ActiveSession, AgentClientError> recover(const AcpAgentClient::Impl& client,
                                                      const AgentClientError& normalised)
{
    TRY(recover_auth(client, normalised));
    // Signing in again can take long; a stop or an interrupt meanwhile still wins.
    const auto& shared = client.shared();
    if (shared.stop_requested.load(std::memory_order_acquire) ||
        shared.interrupt_requested.load(std::memory_order_acquire))
        return std::unexpected(normalised);
    // Up to here the old session is untouched, so a failed sign-in or a stop leaves it in place.
    // After this step a failing restart returns its error and the old session is not put back.
    stop_active(client);
    auto session = TRY(restart(client));
    TRY(reapply_model(client, session));
    return session;
}

}  // namespace talvaro::agent_client::prompt_recovery
