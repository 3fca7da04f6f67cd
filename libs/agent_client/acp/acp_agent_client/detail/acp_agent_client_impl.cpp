/*
 * Holds the client's state and the steps its operations share: copying the active session out,
 * interrupting a turn, and running a sign-in that can be cancelled. Options without a runtime get
 * a fallback whose operations fail, so the other steps can use the runtime without a null check.
 * The sign-in and its cancellation meet in a list of stop sources under the relogin mutex, which
 * is held only to change or copy the list, never while a handler runs.
 */
#include "agent_client/acp/acp_agent_client/detail/acp_agent_client_impl.hpp"

#include "core/result.hpp"
#include "core/scope_guard.hpp"
#include "logging/main_log.hpp"

namespace talvaro::agent_client {

namespace {

// Stands in when the options name no runtime: nothing can be prepared, so nothing starts.
class NoAgentRuntime final : public AgentRuntimeServices {
public:
    static std::string unavailable() { return "Agent runtime services are unavailable"; }
    static AgentClientError unavailable_as(AgentClientErrorCode code)
    {
        return AgentClientError::local(code, unavailable());
    }

    core::Result<void, AgentClientError> verify_codex_command(const AcpProcessCommand&) const override
    {
        return std::unexpected(unavailable_as(AgentClientErrorCode::UnavailableRuntime));
    }
    core::Result<void, AgentClientError>
    prepare_codex_sandbox_environment(EnvironmentMap&, const std::filesystem::path&,
                                      const std::vector<std::filesystem::path>&,
                                      const std::vector<std::filesystem::path>&) const override
    {
        return std::unexpected(unavailable_as(AgentClientErrorCode::UnavailableRuntime));
    }
    core::Result<void, AgentClientError> prepare_grok_sandbox_environment(EnvironmentMap&,
                                                                          const AgentSandboxPolicy&) const override
    {
        return std::unexpected(unavailable_as(AgentClientErrorCode::UnsupportedCapability));
    }
    core::Result<void, AgentClientError> reject_claude_configurations(const std::filesystem::path&) const override
    {
        return std::unexpected(unavailable_as(AgentClientErrorCode::UnsupportedCapability));
    }
    core::Result<void, AgentClientError> verify_claude_runtime_settings(const std::filesystem::path&) const override
    {
        return std::unexpected(unavailable_as(AgentClientErrorCode::UnsupportedCapability));
    }
    core::Result<void, AgentClientError> prepare_model_selection_runtime(const domain::AgentType&,
                                                                         const EnvironmentMap&) const override
    {
        return std::unexpected(AgentClientError::local(AgentClientErrorCode::UnavailableRuntime, unavailable()));
    }
    core::Result<domain::SupportedModelConfigurations, AgentClientError>
    set_agent_model_selection(const domain::AgentType&, const domain::SupportedModelConfigurations&,
                              const std::shared_ptr<AcpRpc>&, const std::optional<std::string>&) const override
    {
        return std::unexpected(AgentClientError::local(AgentClientErrorCode::UnavailableRuntime, unavailable()));
    }
    SavedTokenExpiry log_saved_token_expiry(std::string_view, std::string_view, const EnvironmentMap&) const override
    {
        // This call cannot return an error. Unknown is not Expired, so the check before a Grok
        // prompt goes on without trying a refresh.
        return SavedTokenExpiry::Unknown;
    }
    core::Result<GrokAuthRefresh, AgentClientError> refresh_grok_auth(const AcpProcessCommand&,
                                                                      const EnvironmentMap&) const override
    {
        return std::unexpected(AgentClientError::local(AgentClientErrorCode::UnavailableRuntime, unavailable()));
    }
    std::shared_ptr<const PermissionHandler>
    permission_handler(domain::AgentProductName, const PermissionRoots&,
                       const std::optional<AgentInteractionBroker>&) const override
    {
        // Null means no handler, so permission requests are answered cancelled.
        return nullptr;
    }
};

AcpAgentClientOptions with_runtime(AcpAgentClientOptions options)
{
    // Filled in while the options are still a plain parameter, since the member they end up in is
    // const.
    if (!options.runtime)
        options.runtime = std::make_shared<const NoAgentRuntime>();
    return options;
}

}  // namespace

// The log is taken from options_, not from the parameter, which has been moved from by then. This
// relies on options_ being declared before log_, as members are initialised in declaration order.
AcpAgentClient::Impl::Impl(domain::AgentType agent_type, AcpAgentClientOptions options)
    : agent_type_(std::move(agent_type)), options_(with_runtime(std::move(options))),
      log_(logging::require_log(options_.log, "AcpAgentClient"))
{
}

nlohmann::json AcpAgentClient::Impl::diagnostic_meta(const std::optional<std::string>& session_id,
                                                     const std::optional<std::string>& error) const
{
    return options::diagnostic_meta(agent_type_, session_id, error);
}

std::optional<ActiveSession> AcpAgentClient::Impl::active_session() const
{
    std::lock_guard lock(shared_.session_mutex);
    // The copy shares ownership of the connection, so a caller can go on using it after a stop has
    // emptied the session.
    return shared_.session;
}

core::Result<void, AgentClientError> AcpAgentClient::Impl::interrupt_session(const ActiveSession& session) const
{
    // Set before the agent is asked to cancel: its answer may end the turn at once, and the relay
    // must then find the flag to report an interruption even if the agent reports success.
    shared_.interrupt_requested.store(true, std::memory_order_release);
    if (options_.interaction_broker) {
        auto broker = *options_.interaction_broker;
        broker.cancel_session(session.session_id);
    }
    return session.rpc->cancel(session.session_id);
}

core::Result<bool, AgentClientError> AcpAgentClient::Impl::relogin(const AgentClientError& error,
                                                                   bool interruptible) const
{
    std::stop_source source;
    {
        std::lock_guard lock(shared_.relogin_mutex);
        // Copies of a stop source share one stop state, so firing the listed copy also fires the
        // token given to the handler.
        shared_.relogins.push_back(source);
    }
    core::ScopeGuard forget([&] {
        std::lock_guard lock(shared_.relogin_mutex);
        // Sources compare equal only when they share a stop state, so this removes just this
        // sign-in's entry and leaves others under way alone.
        std::erase(shared_.relogins, source);
    });
    // A stop or interrupt that came before the source was listed must still reach it.
    if (shared_.stop_requested.load(std::memory_order_acquire) ||
        (interruptible && shared_.interrupt_requested.load(std::memory_order_acquire)))
        source.request_stop();
    // Called without the relogin mutex, since the handler may wait long and cancel_relogins needs
    // that mutex to reach it.
    return (*options_.relogin_handler)(error, source.get_token());
}

void AcpAgentClient::Impl::cancel_relogins() const
{
    std::vector<std::stop_source> sources;
    {
        std::lock_guard lock(shared_.relogin_mutex);
        // Fired from a copy because request_stop runs registered stop callbacks on this thread,
        // and one that needed the relogin mutex would deadlock if it were still held. Entries stay
        // listed until their own sign-in removes them; asking the same source twice has no further
        // effect.
        sources = shared_.relogins;
    }
    for (auto& source : sources)
        source.request_stop();
}

}  // namespace talvaro::agent_client
