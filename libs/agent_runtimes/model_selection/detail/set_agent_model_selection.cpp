/*
 * Checks a requested model configuration against the agent's product, applies it to the live
 * session and returns it once the agent has answered. Validation comes before the first request,
 * so a refused selection leaves the session untouched. Failures of these steps are logged and
 * turned into the client's error in one place.
 */
#include "agent_runtimes/model_selection/detail/set_agent_model_selection.hpp"

#include "agent_client/acp/acp_agent_client/acp_agent_client.hpp"
#include "agent_runtimes/model_selection/detail/apply_model_selection.hpp"

namespace talvaro::agent_runtimes::model_selection {

core::Result<domain::AgentProductName, ModelSelectionFailure>
validate_selection(const domain::AgentType& agent_type, const domain::SupportedModelConfigurations& selection)
{
    if (!agent_type.product)
        return std::unexpected(ModelSelectionFailure{"Agent client has no Agent product"});
    const auto product = agent_type.product->name;
    // Compared before the table lookup, so a configuration for another product is reported as a
    // mismatch even if the table does not hold it.
    if (selection.agent_product != product)
        return std::unexpected(
            ModelSelectionFailure{"Model configuration does not match Agent product",
                                  {{"clientAgentProduct", std::string(domain::to_wire(product))},
                                   {"requestedAgentProduct", std::string(domain::to_wire(selection.agent_product))}}});
    if (!domain::is_supported_model_configuration(selection))
        return std::unexpected(ModelSelectionFailure{"Model configuration is not supported"});
    return product;
}

core::Result<domain::SupportedModelConfigurations, agent_client::AgentClientError>
set_agent_model_selection(const domain::AgentType& agent_type, const domain::SupportedModelConfigurations& selection,
                          const std::shared_ptr<agent_client::AcpRpc>& rpc,
                          const std::optional<std::string>& session_id, const std::shared_ptr<logging::MainLog>& log)
{
    const auto main_log = logging::require_log(log, "set_agent_model_selection");
    const auto fields = log_fields(selection);
    log_debug(*main_log, kModelSelectionStartEvent, fields);

    // Called at once: its early returns and TRY leave the lambda, not the function, so the check
    // below handles whichever step failed.
    auto confirmation = [&]() -> core::Result<nlohmann::json, ModelSelectionFailure> {
        // Both are dereferenced below, and a missing session is reported ahead of an invalid
        // selection.
        if (!rpc || !session_id)
            return std::unexpected(ModelSelectionFailure{std::string(agent_client::kNoActiveSessionMessage)});
        const auto product = TRY(validate_selection(agent_type, selection));
        return apply_model_selection(*rpc, *session_id, product, selection);
    }();
    if (!confirmation)
        return std::unexpected(fail_model_selection(*main_log, confirmation.error(), fields));

    log_debug(*main_log, kModelSelectionOkEvent, fields, *confirmation);
    // A warning here does not change the result: the selection is returned either way.
    warn_if_unconfirmed(*main_log, fields, *confirmation);
    return selection;
}

}  // namespace talvaro::agent_runtimes::model_selection
