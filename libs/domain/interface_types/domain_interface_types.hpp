#pragma once

#include "domain/interface_types/interface_type_registry.hpp"

#include <expected>

namespace talvaro::domain {

// Registers every interface record of the domain (and the installation state whose description
// lives with them), each after the types it refers to.
std::expected<void, InterfaceTypeError> register_domain_interface_types(InterfaceTypeRegistry& registry);

}  // namespace talvaro::domain
