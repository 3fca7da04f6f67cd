#pragma once

#include "core/result.hpp"
#include "domain/interface_types/interface_type_registry.hpp"

namespace talvaro::domain {

// Registers every interface record of the domain (and the installation state whose description
// lives with them), each after the types it refers to.
core::Result<void, InterfaceTypeError> register_domain_interface_types(InterfaceTypeRegistry& registry);

}  // namespace talvaro::domain
