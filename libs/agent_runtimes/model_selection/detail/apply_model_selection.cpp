/*
 * Routes a selection to the selector of its agent product and wraps the outcome in log lines and
 * an error. A selector gives either a confirmation object, which warn_if_unconfirmed examines, or
 * a ModelSelectionFailure, which fail_model_selection logs and turns into an AgentClientError.
 * Each log line is built by with_subsystem from its own copy of the fields, so one object from
 * log_fields can serve every line of a run.
 */
#include "agent_runtimes/model_selection/detail/apply_model_selection.hpp"

#include "agent_runtimes/model_selection/detail/claude_model_selection.hpp"
#include "agent_runtimes/model_selection/detail/codex_model_selection.hpp"
#include "agent_runtimes/model_selection/detail/grok_model_selection.hpp"

namespace talvaro::agent_runtimes::model_selection {

namespace {

nlohmann::json optional_text(const std::optional<std::string>& text)
{
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json with_subsystem(nlohmann::json fields)
{
    // Setting a string key on an array, string or number throws in nlohmann::json, so fields that
    // are not an object are dropped for an empty one.
    if (!fields.is_object())
        fields = nlohmann::json::object();
    fields["subsystem"] = "acp";
    return fields;
}

}  // namespace

nlohmann::json log_fields(const domain::SupportedModelConfigurations& selection)
{
    return {
        {"agentProduct", std::string(domain::to_wire(selection.agent_product))},
        {"model", selection.model},
        {"reasoning", optional_text(selection.reasoning)},
        {"speed", optional_text(selection.speed)},
    };
}

void log_debug(logging::MainLog& log, std::string_view event, const nlohmann::json& fields,
               const std::optional<nlohmann::json>& confirmation)
{
    auto meta = with_subsystem(fields);
    if (confirmation)
        meta["confirmation"] = *confirmation;
    log.debug(event, meta);
}

void warn_if_unconfirmed(logging::MainLog& log, const nlohmann::json& fields, const nlohmann::json& confirmation)
{
    if (!confirmation.is_object())
        return;
    const auto unconfirmed = confirmation.find("unconfirmed");
    // A confirmation such as {"unconfirmed": ["reasoning"]}, which the Grok selector gives, passes
    // this check and is logged; a missing, empty or non-array list ends here silently.
    if (unconfirmed == confirmation.end() || !unconfirmed->is_array() || unconfirmed->empty())
        return;
    auto meta = with_subsystem(fields);
    meta["confirmation"] = confirmation;
    log.warn(kModelSelectionUnconfirmedEvent, meta);
}

agent_client::AgentClientError fail_model_selection(logging::MainLog& log, const ModelSelectionFailure& failure,
                                                    const nlohmann::json& fields)
{
    agent_client::AgentClientError error(agent_client::AgentClientErrorCode::ModelSelectionFailure,
                                         failure.message.empty() ? std::string("Model selection failed")
                                                                 : failure.message);
    auto meta = with_subsystem(fields);
    // A failure without details has null fields; they are logged as {} so that "confirmation" is
    // an object there too.
    meta["confirmation"] = failure.fields.is_null() ? nlohmann::json::object() : failure.fields;
    meta["error"] = error.message();
    log.warn(kModelSelectionFailEvent, meta);
    return error;
}

core::Result<nlohmann::json, ModelSelectionFailure>
apply_model_selection(agent_client::AcpRpc& rpc, const std::string& session_id, domain::AgentProductName product,
                      const domain::SupportedModelConfigurations& selection)
{
    switch (product) {
    case domain::AgentProductName::ClaudeCode: return select_claude_model(rpc, session_id, selection);
    case domain::AgentProductName::Codex: return select_codex_model(rpc, session_id, selection);
    case domain::AgentProductName::GrokBuild: return select_grok_model(rpc, session_id, selection);
    }
    // Reached only when the product holds none of the values handled above.
    return std::unexpected(ModelSelectionFailure{"Agent client has no Agent product"});
}

}  // namespace talvaro::agent_runtimes::model_selection
