#pragma once

// What an installation is asked with and what it answers.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace talvaro::agent_installation {

struct InstallOptions {
    // Told the installation's progress (0-100) at its fixed points; callable from any thread.
    std::optional<std::function<void(std::uint8_t)>> progress;
    // Asked once, before anything else, whether the Host agreed to the product's terms.
    std::optional<std::function<bool()>> consent;
};

enum class InstallState { Installed, Failed };

struct InstallResult {
    std::optional<std::string> installed_path;  // on success
    std::optional<std::string> error;  // on failure, the failure's display text
    InstallState state = InstallState::Failed;

    static InstallResult installed(std::string path)
    {
        return {std::move(path), std::nullopt, InstallState::Installed};
    }
    static InstallResult failed(std::string error) { return {std::nullopt, std::move(error), InstallState::Failed}; }
};

// Tells the options' progress callback, when there is one.
inline void report_progress(const std::optional<InstallOptions>& options, std::uint8_t percent)
{
    if (options && options->progress && *options->progress)
        (*options->progress)(percent);
}

}  // namespace talvaro::agent_installation
