#pragma once

#include "core/result.hpp"
#include "domain/interface_types/interface_type_registry.hpp"

namespace talvaro::agent_client {

// Registers the permission and question records that cross the interface ("JsonValue" first,
// which their JSON value fields refer to), each after the types it refers to.
core::Result<void, domain::InterfaceTypeError>
register_permission_interface_types(domain::InterfaceTypeRegistry& registry);

}  // namespace talvaro::agent_client
