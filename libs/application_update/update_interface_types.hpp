#pragma once

#include "core/result.hpp"
#include "domain/interface_types/interface_type_registry.hpp"

namespace talvaro::application_update {

// Registers the update's interface types: AvailableUpdate, UpdateErrorCode, UpdateError, the
// UpdateStatus union, UpdateStatusEvent and UpdateCommandError.
core::Result<void, domain::InterfaceTypeError> register_update_interface_types(domain::InterfaceTypeRegistry& registry);

}  // namespace talvaro::application_update
