#pragma once

#include "agent_installation/installer/strategies/codex_acp_sandbox_policy.hpp"
#include "agent_installation/installer/utils/detail/extract_package_error.hpp"

#include <string>
#include <system_error>
#include <variant>

namespace talvaro::agent_installation {

enum class InstallStepErrorKind {
    ConsentRequired,  // no consent callback was given
    ConsentRefused,
    NodeRuntime,  // the managed Node runtime could not be installed
    ProductDirectory,  // the product's folder could not be created
    Package,  // resolving or extracting a package
    SandboxPolicy,  // adjusting the Codex adapter
};

// Why one step of a product's installation failed, with the step's own error kept; its text is
// that error's display text.
struct InstallStepError {
    using Kind = InstallStepErrorKind;
    using Cause = std::variant<std::monostate, std::error_code, ExtractPackageError, CodexAdapterPolicyError>;

    Kind kind;
    std::string message;
    Cause cause;

    InstallStepError(Kind kind, std::string message) : kind(kind), message(std::move(message)) {}
    static InstallStepError package(ExtractPackageError error)
    {
        InstallStepError failure(Kind::Package, error.message);
        failure.cause = std::move(error);
        return failure;
    }
    static InstallStepError sandbox_policy(CodexAdapterPolicyError error)
    {
        InstallStepError failure(Kind::SandboxPolicy, error.message);
        failure.cause = std::move(error);
        return failure;
    }
    // The operating system's text alone.
    static InstallStepError product_directory(std::error_code error);

    const std::string& display() const { return message; }
};

}  // namespace talvaro::agent_installation
