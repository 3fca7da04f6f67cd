/*
 * Sets model, reasoning effort and fast mode in that order, stopping at the first call or
 * confirmation that fails. The two text options go through set_and_confirm, which checks each
 * answer for that option alone; the fast mode answer is checked for all three, so a later call
 * that changed an earlier option is noticed.
 */
#include "agent_runtimes/model_selection/detail/codex_model_selection.hpp"

#include "agent_runtimes/model_selection/detail/config_option_confirmation.hpp"
#include "agent_runtimes/model_selection/detail/connection_calls.hpp"

namespace talvaro::agent_runtimes::model_selection {

core::Result<void, ModelSelectionFailure> set_and_confirm(agent_client::AcpRpc& rpc, const std::string& session_id,
                                                          const std::string& option_id, const std::string& value)
{
    const auto answer = TRY(set_option(rpc, session_id, option_id, value));
    TRY(confirm_config_options(answer, {expected_string(option_id, value)}));
    return {};
}

core::Result<std::string, ModelSelectionFailure>
required_reasoning(const domain::SupportedModelConfigurations& selection)
{
    if (!selection.reasoning)
        return std::unexpected(ModelSelectionFailure{"Codex reasoning is required"});
    return *selection.reasoning;
}

core::Result<nlohmann::json, ModelSelectionFailure>
select_codex_model(agent_client::AcpRpc& rpc, const std::string& session_id,
                   const domain::SupportedModelConfigurations& selection)
{
    TRY(set_and_confirm(rpc, session_id, "model", selection.model));
    // Checked after the model call, so a selection without reasoning fails when the model has
    // already been set.
    const auto reasoning = TRY(required_reasoning(selection));
    TRY(set_and_confirm(rpc, session_id, "reasoning_effort", reasoning));
    // An absent speed compares unequal to "fast", so it sends false just as any other speed does.
    const bool fast = selection.speed == "fast";
    const auto answer = TRY(set_option(rpc, session_id, "fast-mode", fast, "boolean"));
    return confirm_config_options(answer,
                                  {expected_string("model", selection.model),
                                   expected_string("reasoning_effort", reasoning),
                                   {"fast-mode", fast, false}});
}

}  // namespace talvaro::agent_runtimes::model_selection
