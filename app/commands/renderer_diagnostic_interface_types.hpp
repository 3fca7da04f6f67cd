#pragma once

#include "core/result.hpp"
#include "domain/interface_types/interface_type_registry.hpp"

namespace talvaro::commands {

// Registers the records the interface sends with its diagnostics and breadcrumbs.
core::Result<void, domain::InterfaceTypeError>
register_renderer_diagnostic_interface_types(domain::InterfaceTypeRegistry& registry);

}  // namespace talvaro::commands
