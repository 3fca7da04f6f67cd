#pragma once

// What every installation passes before it touches a product's files.

#include "agent_installation/installer/detail/install_step_error.hpp"
#include "agent_installation/installer/detail/keyed_turns.hpp"
#include "agent_installation/installer/node_runtime.hpp"
#include "agent_installation/installer/types.hpp"
#include "core/result.hpp"

#include <optional>
#include <string>

namespace talvaro::agent_installation::installer_preflight {

// The one managed runtime has one turn.
using RuntimeTurns = detail::KeyedTurns<int>;

// "consent-required" without a consent callback, "Consent not given" when it answers no.
core::Result<void, InstallStepError> check_consent(const std::optional<InstallOptions>& options);

// The runtime's executable: detected, or installed (without progress) when absent. The runtime's
// turn is held throughout, so two installations never unpack into one runtime folder at once and
// the second finds what the first installed.
core::Result<std::string, InstallStepError> ensure_node_runtime(const ManagedNodeRuntime& runtime,
                                                                RuntimeTurns& runtime_turns);

}  // namespace talvaro::agent_installation::installer_preflight
