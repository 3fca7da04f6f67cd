/*
 * Builds the parts of one agent connection from the bottom up: frame log, process, transport,
 * request client, then the router and the runtime that drives it. The diagnostics consumer goes
 * into the routes first, and the caller's installer may then place its own handlers around it. A
 * channel links the responder, which holds the sending end for client answers, to the runtime,
 * which holds the receiving end.
 */
#include "agent_client/acp/json_rpc/detail/rpc_components.hpp"

namespace talvaro::agent_client::rpc_components {

namespace {

class DiagnosticsConsumer final : public SessionUpdateConsumer {
public:
    explicit DiagnosticsConsumer(std::shared_ptr<PromptDiagnostics> diagnostics) : diagnostics_(std::move(diagnostics))
    {
    }
    void receive_session_update(const nlohmann::json& params) override { diagnostics_->receive(params); }
    void receive_update(const SessionUpdate& update) override { diagnostics_->receive(update); }
    void end_of_batch() override { diagnostics_->end_of_batch(); }

private:
    std::shared_ptr<PromptDiagnostics> diagnostics_;
};

}  // namespace

RpcComponents assemble(AcpProcessOptions options, ConnectionSettings settings, const RouteInstaller& install_routes)
{
    auto log = logging::require_log(std::move(settings.log), "an agent connection");
    // The label has to be read here, because the options are moved into the process further down.
    auto frame_log = std::make_shared<const AcpFrameLog>(options.label, std::move(settings.environment));
    frame_log->emit_config();

    auto process = std::make_shared<AcpProcess>(std::move(options), settings.max_line_bytes);
    AcpTransport transport(std::move(process), std::move(log), std::move(frame_log));
    AcpRequestClient request_client(AcpPendingRequests::create(), transport, settings.request_timeout);
    auto [answers_sender, answers_receiver] = core::unbounded_channel<ClientAnswer>();
    RpcComponentParts parts{transport, request_client, AcpNotifications::create(), PromptDiagnostics::create(),
                            AgentResponder(std::move(answers_sender))};

    RouterRoutes routes;
    routes.session_update_consumers.push_back(std::make_shared<DiagnosticsConsumer>(parts.diagnostics));
    // An empty std::function, the default argument, would throw when called. The installer has to
    // run before the router is built, since the routes are moved into it.
    if (install_routes)
        install_routes(parts, routes);

    auto router = std::make_shared<AcpMessageRouter>(parts.request_client, parts.notifications, parts.responder,
                                                     std::move(routes));
    auto runtime = std::make_shared<AcpRuntime>(transport, std::move(router), std::move(answers_receiver));
    // The router was given these parts above, so they can be moved out only now.
    return RpcComponents{std::move(runtime), std::move(parts.request_client), std::move(parts.notifications),
                         std::move(parts.diagnostics), std::move(parts.responder)};
}

}  // namespace talvaro::agent_client::rpc_components
