/*
 * Answers which model configurations a meeting has selected and which ones each product supports.
 * The first answer comes from the service in the shared state for the given meeting; the second is
 * built from the domain's tables and needs neither state nor arguments.
 */
#include "commands/model_configuration.hpp"

#include "domain/model_configuration/supported_model_configurations.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace talvaro::commands {

std::vector<meeting_transcript_persistence::SupportedModelConfigurationOptions> supported_model_configuration_options()
{
    using domain::AgentProductName;
    // Sets both the products reported and their order in the reply. A product added to the domain
    // stays out of the reply until it is listed here.
    constexpr std::array kProducts = {AgentProductName::Codex, AgentProductName::ClaudeCode,
                                      AgentProductName::GrokBuild};
    std::vector<meeting_transcript_persistence::SupportedModelConfigurationOptions> options;
    for (const auto product : kProducts) {
        const auto supported = domain::get_supported_model_configurations_for_agent_product(product);
        // Copies the supported range into the entry's own list and pairs it with the product's
        // default.
        options.push_back(
            {product, {supported.begin(), supported.end()}, domain::default_model_configuration(product)});
    }
    return options;
}

void bind_model_configuration_commands(CommandDispatcher& dispatcher,
                                       std::shared_ptr<const ModelConfigurationCommandState> state)
{
    dispatcher.bind("get_selected_model_configurations", [state](const CommandArguments& arguments) -> CommandReply {
        nlohmann::ordered_json reply;
        to_json(reply, state->service->get_selected_model_configurations(arguments.at("meetingId").get<std::string>()));
        return reply;
    });
    dispatcher.bind("get_supported_model_configurations", [](const CommandArguments&) {
        // Starts as an explicit array, so the reply would be [] rather than null if there were no
        // entries.
        auto reply = nlohmann::ordered_json::array();
        for (const auto& entry : supported_model_configuration_options()) {
            nlohmann::ordered_json item;
            to_json(item, entry);
            reply.push_back(std::move(item));
        }
        return reply;
    });
}

}  // namespace talvaro::commands
