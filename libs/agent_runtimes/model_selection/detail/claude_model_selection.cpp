/*
 * Sets the model, effort and fast mode one call at a time, each call's answer replacing the one
 * before. A failed call or confirmation ends the run at once through TRY, and options already set
 * are not rolled back. The last answer is then checked for everything that was sent.
 */
#include "agent_runtimes/model_selection/detail/claude_model_selection.hpp"

#include "agent_runtimes/model_selection/detail/config_option_confirmation.hpp"
#include "agent_runtimes/model_selection/detail/connection_calls.hpp"

#include <vector>

namespace talvaro::agent_runtimes::model_selection {

namespace {

ExpectedOption described_model(const domain::SupportedModelConfigurations& selection)
{
    return {"model", selection.model, true};
}

}  // namespace

core::Result<nlohmann::json, ModelSelectionFailure> confirmed(const nlohmann::json& answer,
                                                              const domain::SupportedModelConfigurations& selection,
                                                              const std::optional<std::string>& effort,
                                                              std::optional<bool> fast)
{
    // The list grows only with what was sent: a selection without reasoning and speed is checked
    // for the model alone.
    std::vector<ExpectedOption> expected{described_model(selection)};
    if (effort)
        expected.push_back(expected_string("effort", *effort));
    if (fast)
        expected.push_back({"fast", *fast, false});
    return confirm_config_options(answer, expected);
}

core::Result<nlohmann::json, ModelSelectionFailure>
select_claude_model(agent_client::AcpRpc& rpc, const std::string& session_id,
                    const domain::SupportedModelConfigurations& selection)
{
    auto answer = TRY(set_option(rpc, session_id, "model", selection.model));
    // The model is confirmed before anything else is set, so that effort and fast mode are never
    // applied to a model the agent did not take.
    TRY(confirm_config_options(answer, {described_model(selection)}));
    const std::optional<std::string> effort = selection.reasoning;
    if (effort)
        answer = TRY(set_option(rpc, session_id, "effort", *effort));
    std::optional<bool> fast;
    // Without a speed nothing is sent and the session's fast mode stays as it was; a speed other
    // than "fast" sends an explicit false.
    if (selection.speed) {
        fast = selection.speed == "fast";
        answer = TRY(set_option(rpc, session_id, "fast", *fast, "boolean"));
    }
    return confirmed(answer, selection, effort, fast);
}

}  // namespace talvaro::agent_runtimes::model_selection
