#pragma once

// The model configurations a meeting's members use (from the model configuration service) and
// those each agent product supports (from the domain's tables).

#include "commands/ipc_builder.hpp"
#include "meeting_transcript_persistence/contracts/model_configuration_service.hpp"

#include <memory>
#include <vector>

namespace talvaro::commands {

struct ModelConfigurationCommandState {
    std::shared_ptr<meeting_transcript_persistence::ModelConfigurationService> service;
};

// One entry per product: codex, claude-code, grok-build.
std::vector<meeting_transcript_persistence::SupportedModelConfigurationOptions> supported_model_configuration_options();

// get_selected_model_configurations, get_supported_model_configurations.
void bind_model_configuration_commands(CommandDispatcher& dispatcher,
                                       std::shared_ptr<const ModelConfigurationCommandState> state);

}  // namespace talvaro::commands
