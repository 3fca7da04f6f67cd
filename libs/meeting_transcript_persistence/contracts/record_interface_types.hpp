#pragma once

#include "core/result.hpp"
#include "domain/interface_types/interface_type_registry.hpp"

namespace talvaro::meeting_transcript_persistence {

// Registers the records the history and model-configuration commands send to the interface and
// the live meeting's persistence state and error. They refer to the domain's records
// (AgentProductName, AgentProvider, TranscriptEntryType, TranscriptEntrySpeakerType,
// SupportedModelConfigurations), which the caller registers first.
core::Result<void, domain::InterfaceTypeError>
register_meeting_persistence_interface_types(domain::InterfaceTypeRegistry& registry);

}  // namespace talvaro::meeting_transcript_persistence
