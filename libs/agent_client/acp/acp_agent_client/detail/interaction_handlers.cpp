/*
 * Chooses from the client's product and options who answers an agent's permission requests and
 * questions: the broker, a handler from the runtime, or nobody. The handlers built here hold their
 * own copy of the broker, so they keep no reference to the client.
 */
#include "agent_client/acp/acp_agent_client/detail/interaction_handlers.hpp"

namespace talvaro::agent_client::interaction_handlers {

std::shared_ptr<const PermissionHandler> permission_handler(const AcpAgentClient::Impl& client)
{
    const auto& options = client.options();
    const auto& broker = options.interaction_broker;
    PermissionRoots roots;
    roots.writable_roots.push_back(options.working_directory);
    if (options.sandbox_policy) {
        const auto& policy = *options.sandbox_policy;
        // The working directory comes first: with W as that directory and A and B shared, the
        // writable roots are W, A, B. Without a sandbox policy W is the only root.
        roots.writable_roots.insert(roots.writable_roots.end(), policy.shared_directories.begin(),
                                    policy.shared_directories.end());
        roots.git_metadata_paths = policy.git_metadata_paths;
        roots.read_only_paths = policy.read_only_paths;
    }
    const auto& product = client.agent_type().product;
    // With no product there is no name to give the runtime, so requests go straight to the broker
    // and the collected roots are not used.
    if (!product) {
        if (!broker)
            return nullptr;
        return std::make_shared<const PermissionHandler>(
            [broker = *broker](AgentPermissionRequest request, PermissionResponder responder) mutable {
                broker.receive(std::move(request), std::move(responder));
            });
    }
    switch (product->name) {
    case domain::AgentProductName::Codex:
        // Codex gets the writable roots and git metadata paths but no read-only paths, even when
        // the policy lists some.
        roots.read_only_paths.clear();
        return options.runtime->permission_handler(product->name, roots, broker);
    case domain::AgentProductName::GrokBuild:
        // Grok needs a broker to get a handler at all, whereas Codex and Claude Code pass even an
        // empty one on to the runtime.
        if (!broker)
            return nullptr;
        return options.runtime->permission_handler(product->name, roots, broker);
    case domain::AgentProductName::ClaudeCode: return options.runtime->permission_handler(product->name, roots, broker);
    }
    return nullptr;
}

std::shared_ptr<const QuestionHandler> elicitation_handler(const AcpAgentClient::Impl& client)
{
    const auto& broker = client.options().interaction_broker;
    if (!broker)
        return nullptr;
    return std::make_shared<const QuestionHandler>(
        [broker = *broker](AgentQuestionRequest question, AgentQuestionResponder responder) mutable {
            broker.receive_agent_question(std::move(question), std::move(responder));
        });
}

void register_context(const AcpAgentClient::Impl& client, const std::string& session_id)
{
    const auto& options = client.options();
    if (!options.interaction_broker || !options.interaction_context)
        return;
    auto broker = *options.interaction_broker;
    broker.register_session_context(session_id, *options.interaction_context);
}

}  // namespace talvaro::agent_client::interaction_handlers
