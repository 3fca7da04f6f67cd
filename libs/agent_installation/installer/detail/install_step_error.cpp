/*
 * Builds the error for a failing product directory, with the system's text as its message and the
 * code as its cause.
 */
#include "agent_installation/installer/detail/install_step_error.hpp"

#include "core/os_error.hpp"

namespace talvaro::agent_installation {

InstallStepError InstallStepError::product_directory(std::error_code error)
{
    InstallStepError failure(Kind::ProductDirectory, core::os_error_text(error.value()));
    failure.cause = error;
    return failure;
}

}  // namespace talvaro::agent_installation
