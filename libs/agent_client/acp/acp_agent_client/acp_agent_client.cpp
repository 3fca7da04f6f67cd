#include "agent_client/acp/acp_agent_client/acp_agent_client.hpp"

#include "agent_client/acp/acp_agent_client/operation_relay.hpp"
#include "agent_client/acp/acp_agent_client/prompt_recovery.hpp"
#include "agent_client/acp/acp_agent_client/session_lifecycle.hpp"
#include "agent_client/acp/acp_agent_client/session_startup.hpp"
#include "agent_client/acp/prompt/activity_forwarder.hpp"
#include "core/result.hpp"
#include "logging/main_log.hpp"

namespace talvaro::agent_client {

inline constexpr std::string_view kGrokExpiredPromptMessage =
    "Grok sign-in has expired. Use Re-login in Agent availability at the top of this screen. The meeting stays open.";

namespace {

// Stands in when the options name no runtime: nothing can be prepared, so nothing starts.
class NoAgentRuntime final : public AgentRuntimeServices {
public:
    static std::string unavailable() { return "Agent runtime services are unavailable"; }
    static AgentClientError unavailable_as(AgentClientErrorCode code) { return AgentClientError::local(code, unavailable()); }

    core::Result<void, AgentClientError> verify_codex_command(const AcpProcessCommand&) const override
    {
        return std::unexpected(unavailable_as(AgentClientErrorCode::UnavailableRuntime));
    }
    core::Result<void, AgentClientError> prepare_codex_sandbox_environment(
        EnvironmentMap&, const std::filesystem::path&, const std::vector<std::filesystem::path>&,
        const std::vector<std::filesystem::path>&) const override
    {
        return std::unexpected(unavailable_as(AgentClientErrorCode::UnavailableRuntime));
    }
    core::Result<void, AgentClientError> prepare_grok_sandbox_environment(EnvironmentMap&,
                                                                           const AgentSandboxPolicy&) const override
    {
        return std::unexpected(unavailable_as(AgentClientErrorCode::UnsupportedCapability));
    }
    core::Result<void, AgentClientError> reject_claude_configuration(const std::filesystem::path&) const override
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
    core::Result<domain::SupportedModelConfigurations, AgentClientError> set_agent_model_selection(
        const domain::AgentType&, const domain::SupportedModelConfigurations&, const std::shared_ptr<AcpRpc>&,
        const std::optional<std::string>&) const override
    {
        return std::unexpected(AgentClientError::local(AgentClientErrorCode::UnavailableRuntime, unavailable()));
    }
    SavedTokenExpiry log_saved_token_expiry(std::string_view, std::string_view, const EnvironmentMap&) const override
    {
        return SavedTokenExpiry::Unknown;
    }
    core::Result<void, AgentClientError> refresh_grok_auth(const AcpProcessCommand&,
                                                            const EnvironmentMap&) const override
    {
        return std::unexpected(AgentClientError::local(AgentClientErrorCode::UnavailableRuntime, unavailable()));
    }
    std::shared_ptr<const PermissionHandler> permission_handler(domain::AgentProductName, const PermissionRoots&,
                                                                const std::optional<AgentInteractionBroker>&) const override
    {
        return nullptr;
    }
};

AcpAgentClientOptions with_runtime(AcpAgentClientOptions options)
{
    if (!options.runtime)
        options.runtime = std::make_shared<const NoAgentRuntime>();
    return options;
}

}  // namespace

AcpAgentClient::AcpAgentClient(domain::AgentType agent_type, AcpAgentClientOptions options)
    : agent_type_(std::make_shared<const domain::AgentType>(std::move(agent_type))),
      options_(std::make_shared<const AcpAgentClientOptions>(with_runtime(std::move(options)))),
      log_(options_->log ? options_->log : logging::main_log()),
      shared_(std::make_shared<Shared>())
{
}

nlohmann::json AcpAgentClient::diagnostic_meta(const std::optional<std::string>& session_id,
                                               const std::optional<std::string>& error) const
{
    return options::diagnostic_meta(*agent_type_, session_id, error);
}

std::optional<ActiveSession> AcpAgentClient::active_session() const
{
    std::lock_guard lock(shared_->session_mutex);
    return shared_->session;
}

core::Result<void, AgentClientError> AcpAgentClient::interrupt_session(const ActiveSession& session) const
{
    shared_->interrupt_requested.store(true, std::memory_order_release);
    if (options_->interaction_broker) {
        auto broker = *options_->interaction_broker;
        broker.cancel_session(session.session_id);
    }
    return session.rpc->cancel(session.session_id);
}

bool AcpAgentClient::check_availability()
{
    return options_->adapter_command.has_value();
}

core::Result<void, AgentClientError> AcpAgentClient::start(std::optional<std::string> instructions)
{
    std::lock_guard start_lock(shared_->start_mutex);
    {
        std::lock_guard lock(shared_->model_mutex);
        shared_->saved_model.reset();
    }
    shared_->stop_requested.store(false, std::memory_order_release);
    shared_->start_instructions = instructions;
    auto started = session_startup::start_session(*this, instructions);
    if (!started) {
        if (shared_->stop_requested.load(std::memory_order_acquire))
            return std::unexpected(session_startup::start_cancelled_error());
        const auto& handler = options_->relogin_handler;
        if (!handler)
            return std::unexpected(std::move(started.error()));
        auto signed_in = TRY((*handler)(started.error()));
        if (!signed_in)
            return std::unexpected(std::move(started.error()));
        started = session_startup::start_session(*this, std::move(instructions));
        if (!started) {
            if (shared_->stop_requested.load(std::memory_order_acquire))
                return std::unexpected(session_startup::start_cancelled_error());
            return std::unexpected(std::move(started.error()));
        }
    }
    auto& [session_id, rpc] = *started;
    TRY(session_lifecycle::activate(*this, session_id, rpc));
    log_->debug("acp:session:ok", diagnostic_meta(session_id));
    return {};
}

core::Result<void, AgentClientError> AcpAgentClient::set_model_selection(
    const domain::SupportedModelConfigurations& selection)
{
    auto session = active_session();
    std::shared_ptr<AcpRpc> rpc = session ? session->rpc : nullptr;
    std::optional<std::string> session_id = session ? std::optional(session->session_id) : std::nullopt;
    auto applied = TRY(options_->runtime->set_agent_model_selection(*agent_type_, selection, rpc, session_id));
    std::lock_guard lock(shared_->model_mutex);
    shared_->saved_model = std::move(applied);
    return {};
}

core::Result<std::pair<ReplyStream, ActivityStream>, AgentClientError> AcpAgentClient::send(std::string prompt)
{
    auto operation = TRY(send_operation(std::move(prompt)));
    return std::pair{std::move(operation.reply), std::move(operation.activity)};
}

core::Result<AgentOperation, AgentClientError> AcpAgentClient::send_operation(std::string prompt)
{
    auto [activity_tx, activity_stream] = activity_channel::activity_channel(*agent_type_);
    auto session = active_session();
    if (!session)
        return std::unexpected(
            AgentClientError::local(AgentClientErrorCode::StreamFailure, std::string(kNoActiveSessionMessage)));
    shared_->interrupt_requested.store(false, std::memory_order_release);
    log_->debug("acp:prompt:start", diagnostic_meta(session->session_id));

    if (agent_type_->product && agent_type_->product->name == domain::AgentProductName::GrokBuild) {
        const auto& runtime = *options_->runtime;
        if (runtime.log_saved_token_expiry("before-prompt", session->session_id, options_->environment) ==
            SavedTokenExpiry::Expired) {
            const bool refreshed = options_->adapter_command &&
                                   runtime.refresh_grok_auth(*options_->adapter_command, options_->environment).has_value();
            if (!refreshed)
                return std::unexpected(
                    AgentClientError(AgentClientErrorCode::AuthRequired, std::string(kGrokExpiredPromptMessage)));
            prompt_recovery::stop_active(*this);
            auto restarted = TRY(prompt_recovery::restart(*this));
            TRY(prompt_recovery::reapply_model(*this, restarted));
            session = std::move(restarted);
        }
    }
    return operation_relay::relay(*this, std::move(*session), std::move(prompt), std::move(activity_tx),
                                  std::move(activity_stream));
}

core::Result<void, AgentClientError> AcpAgentClient::interrupt()
{
    auto session = active_session();
    if (!session)
        return {};
    return interrupt_session(*session);
}

core::Result<void, AgentClientError> AcpAgentClient::stop()
{
    const auto meta = diagnostic_meta();
    log_->debug("acp:session:stop:requested", meta);
    shared_->stop_requested.store(true, std::memory_order_release);
    std::optional<ActiveSession> session;
    {
        std::lock_guard lock(shared_->session_mutex);
        session = std::exchange(shared_->session, std::nullopt);
    }
    if (session && options_->interaction_broker) {
        auto broker = *options_->interaction_broker;
        broker.cancel_session(session->session_id);
    }
    std::shared_ptr<AcpRpc> starting;
    {
        std::lock_guard lock(shared_->slot_mutex);
        starting = std::exchange(shared_->slot, nullptr);
    }
    // A start may hold a new connection while an older session is still active: both end here.
    if (starting && session && session->rpc != starting)
        core::discard(session->rpc->stop());
    std::shared_ptr<AcpRpc> rpc = starting ? starting : (session ? session->rpc : nullptr);
    if (rpc)
        TRY(rpc->stop());
    {
        std::lock_guard lock(shared_->model_mutex);
        shared_->saved_model.reset();
    }
    shared_->interrupt_requested.store(false, std::memory_order_release);
    log_->debug("acp:session:stop:complete", meta);
    return {};
}

}  // namespace talvaro::agent_client
