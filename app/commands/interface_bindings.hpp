#pragma once

// What the interface's typed bindings are made from: every named type a command's arguments,
// reply or error, or an event's payload, refers to (each once, with its definition), the command
// signatures and the typed events.

#include "core/result.hpp"
#include "domain/interface_types/interface_type_registry.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace talvaro::commands {

// Registers the records of every library the commands and events reach (domain, permissions,
// meeting persistence, discussion, installation and providers, update, renderer diagnostics),
// then the shell's, the command layer's own and the event wrappers, each after what it refers to.
core::Result<void, domain::InterfaceTypeError> register_interface_types(domain::InterfaceTypeRegistry& registry);

// The named types a signature's type text refers to, in order of appearance, each once:
// "HistoryQueryResult<SavedMeetingSummary[]>" gives HistoryQueryResult and SavedMeetingSummary;
// "string[] | null" gives none.
std::vector<std::string> referenced_type_names(std::string_view type_text);

// The typed events for the bindings, in registration order: {"name", "wrapper", "payloadType"}.
nlohmann::ordered_json export_events();

// Refused, naming the command or event and the type, when an argument, reply, error, event
// wrapper or payload names a type the registry does not hold, or when a wrapper is declared as
// anything but its payload's type.
core::Result<void, domain::InterfaceTypeError> check_bindings(const domain::InterfaceTypeRegistry& registry);

// The whole bindings description: {"types": the TypeScript declarations, "commands":
// export_bindings(), "events": export_events()}; refused as check_bindings refuses.
core::Result<nlohmann::ordered_json, domain::InterfaceTypeError> interface_bindings();

}  // namespace talvaro::commands
