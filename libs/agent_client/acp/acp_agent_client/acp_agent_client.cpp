/*
 * Carries out the client's public operations on one shared implementation. A start opens a
 * connection and activates its session, a send passes the prompt and a copy of that session to the
 * relay, and a stop takes the session and any starting connection out and ends them. Starts run
 * one at a time under the start mutex; a stop does not take it and reaches a running start through
 * the stop flag, the slot and the listed sign-in recoveries. A prompt needs an active session,
 * whereas a model selection may be made without one.
 */
#include "agent_client/acp/acp_agent_client/acp_agent_client.hpp"

#include "agent_client/acp/acp_agent_client/detail/acp_agent_client_impl.hpp"
#include "agent_client/acp/acp_agent_client/detail/operation_relay.hpp"
#include "agent_client/acp/acp_agent_client/detail/prompt_recovery.hpp"
#include "agent_client/acp/acp_agent_client/detail/session_lifecycle.hpp"
#include "agent_client/acp/acp_agent_client/detail/session_startup.hpp"
#include "agent_client/acp/prompt/activity_forwarder.hpp"
#include "core/result.hpp"
#include "logging/main_log.hpp"

namespace talvaro::agent_client {

inline constexpr std::string_view kGrokExpiredPromptMessage =
    "Grok sign-in has expired. Use Re-login in Agent availability at the top of this screen. The meeting stays open.";

AcpAgentClient::AcpAgentClient(domain::AgentType agent_type, AcpAgentClientOptions options)
    : impl_(std::make_shared<Impl>(std::move(agent_type), std::move(options)))
{
}

const domain::AgentType& AcpAgentClient::agent_type() const
{
    return impl_->agent_type();
}

std::optional<ActiveSession> AcpAgentClient::active_session() const
{
    return impl_->active_session();
}

bool AcpAgentClient::check_availability()
{
    // True means only that an adapter command is configured; nothing is launched or looked up.
    const auto& options = impl_->options();
    return options.adapter_command.has_value();
}

core::Result<std::string, AgentClientError> AcpAgentClient::start(std::optional<std::string> instructions)
{
    auto& shared = impl_->shared();
    const auto& options = impl_->options();
    auto& log = impl_->log();
    std::lock_guard start_lock(shared.start_mutex);
    {
        // A model saved for an earlier session must not carry over into this start;
        // set_model_selection fills the value again.
        std::lock_guard lock(shared.model_mutex);
        shared.saved_model.reset();
    }
    // Cleared only once the start mutex is held, so that a start still waiting its turn cannot
    // wipe out a stop meant for the one that is running.
    shared.stop_requested.store(false, std::memory_order_release);
    shared.start_instructions = instructions;
    auto started = session_startup::start_session(*impl_, instructions);
    if (!started) {
        // A stop can make the start fail with any error the ended connection gives, so the flag,
        // not the error, decides whether the caller is told of a cancellation.
        if (shared.stop_requested.load(std::memory_order_acquire))
            return std::unexpected(session_startup::start_cancelled_error());
        const auto& handler = options.relogin_handler;
        if (!handler)
            return std::unexpected(std::move(started.error()));
        // The sign-in has three outcomes: an error is returned, false gives back the first start's
        // error, and true earns exactly one more start. Passing false means an interrupt flag left
        // from an earlier turn does not fire the token in advance, though an interrupt made during
        // the sign-in still does.
        auto signed_in = impl_->relogin(started.error(), false);
        if (!signed_in) {
            if (shared.stop_requested.load(std::memory_order_acquire))
                return std::unexpected(session_startup::start_cancelled_error());
            return std::unexpected(std::move(signed_in.error()));
        }
        if (!*signed_in)
            return std::unexpected(std::move(started.error()));
        started = session_startup::start_session(*impl_, std::move(instructions));
        if (!started) {
            if (shared.stop_requested.load(std::memory_order_acquire))
                return std::unexpected(session_startup::start_cancelled_error());
            return std::unexpected(std::move(started.error()));
        }
    }
    auto& [session_id, rpc] = *started;
    // Copied before activation gets the original, so the returned id does not depend on what
    // activation does with it.
    std::string given_id = session_id;
    TRY(session_lifecycle::activate(*impl_, session_id, rpc));
    log.debug("acp:session:ok", impl_->diagnostic_meta(session_id));
    return given_id;
}

core::Result<void, AgentClientError>
AcpAgentClient::set_model_selection(const domain::SupportedModelConfigurations& selection)
{
    auto& shared = impl_->shared();
    const auto& options = impl_->options();
    const auto& agent_type = impl_->agent_type();
    auto session = impl_->active_session();
    // Without a session the runtime gets a null connection and no id.
    std::shared_ptr<AcpRpc> rpc = session ? session->rpc : nullptr;
    std::optional<std::string> session_id = session ? std::optional(session->session_id) : std::nullopt;
    auto applied = TRY(options.runtime->set_agent_model_selection(agent_type, selection, rpc, session_id));
    // Locked only after the runtime has answered, so the model mutex is never held across a
    // request. What is saved is the runtime's answer, not the selection asked for; if the call
    // fails, the earlier saved model stays.
    std::lock_guard lock(shared.model_mutex);
    shared.saved_model = std::move(applied);
    return {};
}

core::Result<std::pair<ReplyStream, ActivityStream>, AgentClientError> AcpAgentClient::send(std::string prompt)
{
    // The operation's outcome is dropped here: callers of send see only the two streams.
    auto operation = TRY(send_operation(std::move(prompt)));
    return std::pair{std::move(operation.reply), std::move(operation.activity)};
}

core::Result<AgentOperation, AgentClientError> AcpAgentClient::send_operation(std::string prompt)
{
    auto& shared = impl_->shared();
    const auto& options = impl_->options();
    const auto& agent_type = impl_->agent_type();
    auto& log = impl_->log();
    auto [activity_tx, activity_stream] = activity_channel::activity_channel(agent_type);
    auto session = impl_->active_session();
    if (!session)
        return std::unexpected(
            AgentClientError::local(AgentClientErrorCode::StreamFailure, std::string(kNoActiveSessionMessage)));
    // The relay reads this flag when a prompt ends and turns a success into a cancellation if it
    // is set, so an interrupt left from before must not reach the new prompt.
    shared.interrupt_requested.store(false, std::memory_order_release);
    log.debug("acp:prompt:start", impl_->diagnostic_meta(session->session_id));

    if (agent_type.product && agent_type.product->name == domain::AgentProductName::GrokBuild) {
        const auto& runtime = *options.runtime;
        // Only Expired takes this path; any other answer, such as Unknown, lets the prompt go out
        // on the current session.
        if (runtime.log_saved_token_expiry("before-prompt", session->session_id, options.environment) ==
            SavedTokenExpiry::Expired) {
            // Only a sign-in that was really renewed is worth a new session; a refresh that did
            // not happen or found the Host signed out leaves the Host to sign in again.
            bool refreshed = false;
            if (options.adapter_command) {
                const auto answer = runtime.refresh_grok_auth(*options.adapter_command, options.environment);
                refreshed = answer && *answer == GrokAuthRefresh::Refreshed;
            }
            if (!refreshed)
                return std::unexpected(
                    AgentClientError(AgentClientErrorCode::AuthRequired, std::string(kGrokExpiredPromptMessage)));
            // The order matters: the old session ends, a new one opens, and the model is applied
            // to it before the prompt is relayed. An error in the restart or the model step
            // returns here with the prompt unsent.
            prompt_recovery::stop_active(*impl_);
            auto restarted = TRY(prompt_recovery::restart(*impl_));
            TRY(prompt_recovery::reapply_model(*impl_, restarted));
            // The session is brand new, so a prompt that cannot be started on it is returned as an
            // error instead of causing another restart.
            return operation_relay::relay(impl_, std::move(restarted), std::move(prompt), std::move(activity_tx),
                                          std::move(activity_stream), operation_relay::StartFailure::Return);
        }
    }
    return operation_relay::relay(impl_, std::move(*session), std::move(prompt), std::move(activity_tx),
                                  std::move(activity_stream), operation_relay::StartFailure::Recover);
}

core::Result<void, AgentClientError> AcpAgentClient::interrupt()
{
    // Comes before the session look-up because a sign-in can be under way while no session is
    // active, as during a first start.
    impl_->cancel_relogins();
    auto session = impl_->active_session();
    if (!session)
        return {};
    return impl_->interrupt_session(*session);
}

core::Result<void, AgentClientError> AcpAgentClient::stop()
{
    auto& shared = impl_->shared();
    const auto& options = impl_->options();
    auto& log = impl_->log();
    const auto meta = impl_->diagnostic_meta();
    log.debug("acp:session:stop:requested", meta);
    // Set before the recoveries are cancelled. A sign-in lists its source first and reads this
    // flag afterwards, so it is either in the list that cancel_relogins copies or sees the flag
    // itself; in the reverse order one could slip through.
    shared.stop_requested.store(true, std::memory_order_release);
    impl_->cancel_relogins();
    std::optional<ActiveSession> session;
    {
        std::lock_guard lock(shared.session_mutex);
        // Taken out in one step under the lock, so a second stop finds nothing to end and the
        // slower calls below run without the mutex.
        session = std::exchange(shared.session, std::nullopt);
    }
    if (session && options.interaction_broker) {
        auto broker = *options.interaction_broker;
        broker.cancel_session(session->session_id);
    }
    std::shared_ptr<AcpRpc> starting;
    {
        std::lock_guard lock(shared.slot_mutex);
        starting = std::exchange(shared.slot, nullptr);
    }
    // A start may hold a new connection while an older session is still active: both end here.
    if (starting && session && session->rpc != starting)
        core::discard(session->rpc->stop());
    // With only a starting connection or only a session, that one is stopped. When both name the
    // same connection it is stopped once; when they differ, the older was stopped just above and
    // the starting one is left for here.
    std::shared_ptr<AcpRpc> rpc = starting ? starting : (session ? session->rpc : nullptr);
    if (rpc)
        TRY(rpc->stop());
    {
        std::lock_guard lock(shared.model_mutex);
        shared.saved_model.reset();
    }
    shared.interrupt_requested.store(false, std::memory_order_release);
    log.debug("acp:session:stop:complete", meta);
    return {};
}

}  // namespace talvaro::agent_client
