/*
 * Gates an installation on consent and on a usable Node executable, reporting either failure as an
 * InstallStepError. The two checks share nothing, so their order is the caller's choice.
 */
#include "agent_installation/installer/detail/installer_preflight.hpp"

namespace talvaro::agent_installation::installer_preflight {

core::Result<void, InstallStepError> check_consent(const std::optional<InstallOptions>& options)
{
    // Absent options, an absent callback and a callback entry that is set but empty all end here,
    // before the call below needs something callable.
    if (!options || !options->consent || !*options->consent)
        return std::unexpected(InstallStepError(InstallStepErrorKind::ConsentRequired, "consent-required"));
    if (!(*options->consent)())
        return std::unexpected(InstallStepError(InstallStepErrorKind::ConsentRefused, "Consent not given"));
    return {};
}

core::Result<std::string, InstallStepError> ensure_node_runtime(const ManagedNodeRuntime& runtime,
                                                                RuntimeTurns& runtime_turns)
{
    // Taken before detect, so a caller that had to wait looks for the runtime after the earlier
    // install has ended. The key is a constant 0 because there is a single runtime to guard.
    const auto turn = runtime_turns.take(0);
    if (auto present = runtime.detect())
        return std::move(*present);
    const InstallResult installed = runtime.install(std::nullopt);
    // An Installed state without a path counts as a failure too, since the path is what this
    // function returns.
    if (installed.state == InstallState::Installed && installed.installed_path)
        return *installed.installed_path;
    return std::unexpected(InstallStepError(InstallStepErrorKind::NodeRuntime,
                                            installed.error.value_or("Node runtime installation failed")));
}

}  // namespace talvaro::agent_installation::installer_preflight
