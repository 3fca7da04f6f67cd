/*
 * Compares the options an agent reports with the ones that were sent. confirm_config_options finds
 * the "configOptions" array in the answer and hands it to confirmation once for each expected
 * option, collecting the reported values. Failures name the option and carry its reported value,
 * so the log shows what the agent had instead.
 */
#include "agent_runtimes/model_selection/detail/config_option_confirmation.hpp"

#include "core/text.hpp"

#include <array>

namespace talvaro::agent_runtimes::model_selection {

namespace {

bool is_blank(std::string_view text)
{
    // Each pass drops the leading white space found; the loop ends when none is left, so only a
    // text of nothing but white space ends up empty.
    while (const std::size_t skip = core::leading_unicode_white_space(text))
        text.remove_prefix(skip);
    return text.empty();
}

ModelSelectionFailure option_failure(std::string_view word, const std::string& id, const nlohmann::json& current)
{
    return {std::string(word) + " " + id + " confirmation", {{"configId", id}, {"currentValue", current}}};
}

}  // namespace

nlohmann::json ExpectedOption::value_json() const
{
    // Text becomes a JSON string and a bool a JSON boolean, which keeps the later comparison
    // strict about type: true does not match "true".
    return std::visit([](const auto& v) { return nlohmann::json(v); }, value);
}

ExpectedOption expected_string(std::string id, std::string value)
{
    return {std::move(id), std::move(value), false};
}

std::string_view response_type(const nlohmann::json& value)
{
    if (value.is_null())
        return "null";
    if (value.is_boolean())
        return "boolean";
    if (value.is_number())
        return "number";
    if (value.is_string())
        return "string";
    return "object";
}

core::Result<std::pair<std::string, nlohmann::json>, ModelSelectionFailure>
confirmation(const nlohmann::json& config_options, const ExpectedOption& expected)
{
    const nlohmann::json* element = nullptr;
    // Elements that are not objects, or whose "id" is missing or not a string, are passed over.
    // With duplicate ids the first one decides, even if a later one would match.
    for (const auto& option : config_options) {
        if (!option.is_object())
            continue;
        const auto id = option.find("id");
        if (id != option.end() && id->is_string() && id->get_ref<const std::string&>() == expected.id) {
            element = &option;
            break;
        }
    }
    if (!element)
        return std::unexpected(option_failure("Missing", expected.id, nullptr));
    const auto current = element->find("currentValue");
    // A missing "currentValue" is reported as null and counts as a mismatch.
    const nlohmann::json reported = current == element->end() ? nlohmann::json(nullptr) : *current;
    if (current == element->end() || *current != expected.value_json())
        return std::unexpected(option_failure("Mismatched", expected.id, reported));
    // Tested after the value, so an "Unresolved" failure means that the value matched but its
    // description is missing, not a string or blank.
    if (expected.description_required) {
        const auto description = element->find("description");
        if (description == element->end() || !description->is_string() ||
            is_blank(description->get_ref<const std::string&>()))
            return std::unexpected(option_failure("Unresolved", expected.id, reported));
    }
    return std::pair{expected.id, reported};
}

core::Result<nlohmann::json, ModelSelectionFailure> confirm_config_options(const nlohmann::json& answer,
                                                                           const std::vector<ExpectedOption>& expected)
{
    const auto options = answer.is_object() ? answer.find("configOptions") : answer.end();
    if (!answer.is_object() || options == answer.end() || !options->is_array())
        return std::unexpected(ModelSelectionFailure{"Missing configOptions confirmation",
                                                     {{"responseType", std::string(response_type(answer))}}});
    auto confirmed = nlohmann::json::object();
    for (const auto& option : expected) {
        auto [id, value] = TRY(confirmation(*options, option));
        // Filled only as options pass; on a failure TRY returns before this line and the values
        // gathered so far are discarded.
        confirmed[id] = std::move(value);
    }
    return confirmed;
}

}  // namespace talvaro::agent_runtimes::model_selection
