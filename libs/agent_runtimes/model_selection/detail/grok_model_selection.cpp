/*
 * Sends model and effort in a single call, then checks the two things that come back: the call's
 * result and the notification. confirm_grok_selection first gathers the reported values with
 * reported, which gives null for a missing path, and then compares them in a fixed order. A wrong
 * model or a different effort fails, while an unreported effort passes with a mark that
 * warn_if_unconfirmed looks for.
 */
#include "agent_runtimes/model_selection/detail/grok_model_selection.hpp"

#include <initializer_list>

namespace talvaro::agent_runtimes::model_selection {

namespace {

// The value at the path of object keys, or null where any step is missing or not an object.
nlohmann::json reported(const nlohmann::json& value, std::initializer_list<std::string_view> keys)
{
    // The pointer walks down inside value without copying. For {"update": {"model_id": "m"}} and
    // the keys "update", "model_id" it ends on "m"; if "update" were a string, the second step
    // would give null.
    const nlohmann::json* at = &value;
    for (const auto key : keys) {
        if (!at->is_object())
            return nullptr;
        const auto found = at->find(key);
        if (found == at->end())
            return nullptr;
        at = &*found;
    }
    return *at;
}

bool is_text(const nlohmann::json& value, std::string_view expected)
{
    return value.is_string() && value.get_ref<const std::string&>() == expected;
}

}  // namespace

core::Result<std::string, ModelSelectionFailure> required_effort(const domain::SupportedModelConfigurations& selection)
{
    if (!selection.reasoning)
        return std::unexpected(ModelSelectionFailure{"Grok effort is required"});
    return *selection.reasoning;
}

ModelSelectionFailure mismatch(std::string_view label, nlohmann::json fields)
{
    return {"Mismatched Grok " + std::string(label) + " confirmation", std::move(fields)};
}

nlohmann::json mark_unreported_effort(nlohmann::json fields)
{
    fields["unconfirmed"] = nlohmann::json::array({"reasoning"});
    return fields;
}

core::Result<nlohmann::json, ModelSelectionFailure>
confirm_grok_selection(const agent_client::ModelChange& answer, std::string_view model_id, std::string_view effort)
{
    // All three values are gathered before any check, so a mismatch in one also shows the others.
    nlohmann::json fields = {
        {"responseModel", reported(answer.result, {"_meta", "model", "Ok"})},
        {"notificationModel", reported(answer.notification, {"update", "model_id"})},
        {"notificationReasoning", reported(answer.notification, {"update", "reasoning_effort"})},
    };
    if (!is_text(fields["responseModel"], model_id))
        return std::unexpected(mismatch("response model", std::move(fields)));
    if (!is_text(fields["notificationModel"], model_id))
        return std::unexpected(mismatch("notification model", std::move(fields)));
    // This refers into fields, so it must not be read once fields has been moved from.
    const auto& reasoning = fields["notificationReasoning"];
    // A missing effort and one reported as null look the same here, and both are accepted as
    // unconfirmed.
    if (reasoning.is_null())
        return mark_unreported_effort(std::move(fields));
    if (!is_text(reasoning, effort))
        return std::unexpected(mismatch("notification reasoning", std::move(fields)));
    return fields;
}

core::Result<nlohmann::json, ModelSelectionFailure>
select_grok_model(agent_client::AcpRpc& rpc, const std::string& session_id,
                  const domain::SupportedModelConfigurations& selection)
{
    // Checked before the call, so a selection without an effort sends nothing to the agent.
    const auto effort = TRY(required_effort(selection));
    // The same id is sent and later expected back, so the check compares against the provider's id
    // and not selection.model.
    const std::string model_id(domain::provider_model_id(selection));
    auto answer = rpc.set_session_model(session_id, model_id, effort);
    if (!answer)
        return std::unexpected(ModelSelectionFailure{answer.error().message()});
    return confirm_grok_selection(*answer, model_id, effort);
}

}  // namespace talvaro::agent_runtimes::model_selection
