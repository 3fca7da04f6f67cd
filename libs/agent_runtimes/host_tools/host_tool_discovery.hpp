#pragma once

// Host tool discovery, once per process: on a thread of its own the Host's login shell is asked
// for its PATH, and the snapshot of tool directories and read-only roots made from it is
// published for every agent prepared afterwards. The application context starts it right after
// the main log is opened and keeps the installation for the life of the process.

#include "agent_runtimes/host_tools/host_tool_snapshot.hpp"
#include "core/task_runner.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::logging {
class MainLog;
}

namespace talvaro::agent_runtimes {

struct HostToolDiscoveryOptions {
    // The application's environment as the shell inherits it (SHELL, HOME and PATH are read from
    // it); nullopt: this process's environment.
    std::optional<std::map<std::string, std::string>> environment;
    // How long the shell has to answer before its process group is killed.
    std::chrono::milliseconds shell_deadline{10'000};
    // How much longer than that a waiter waits for the snapshot.
    std::chrono::milliseconds wait_margin{5'000};
    std::shared_ptr<logging::MainLog> log;  // required
};

// One discovery run and its published snapshot.
class HostToolDiscovery {
public:
    using Options = HostToolDiscoveryOptions;

    // Starts the run on a task of `runner` (thread "host-tools"), which must outlive the run.
    static std::shared_ptr<HostToolDiscovery> start(core::TaskRunner& runner, std::filesystem::path data_directory,
                                                    Options options = {});

    // The published snapshot; blocks while the run goes on, at most until the shell deadline
    // plus the wait margin after the start, then gives an empty snapshot and logs "wait-expired".
    std::shared_ptr<const HostToolSnapshot> snapshot() const;

    HostToolDiscovery(std::chrono::steady_clock::time_point started, Options options);

private:
    void run(core::TaskRunner& runner, const std::filesystem::path& data_directory, std::stop_token stop);
    void log_outcome(std::string_view outcome, std::size_t command_directories, std::size_t read_only_roots) const;

    const std::chrono::steady_clock::time_point started_;
    const Options options_;
    mutable std::mutex mutex_;
    mutable std::condition_variable published_;
    std::shared_ptr<const HostToolSnapshot> snapshot_;
};

// Keeps a discovery installed as the process's one; uninstalls it when dropped. Move-only; an
// empty installation holds nothing.
class HostToolDiscoveryInstallation {
public:
    HostToolDiscoveryInstallation() = default;
    explicit HostToolDiscoveryInstallation(std::shared_ptr<HostToolDiscovery> discovery) noexcept;
    HostToolDiscoveryInstallation(HostToolDiscoveryInstallation&& other) noexcept;
    HostToolDiscoveryInstallation& operator=(HostToolDiscoveryInstallation&& other) noexcept;
    HostToolDiscoveryInstallation(const HostToolDiscoveryInstallation&) = delete;
    HostToolDiscoveryInstallation& operator=(const HostToolDiscoveryInstallation&) = delete;
    ~HostToolDiscoveryInstallation();

    bool installed() const noexcept { return discovery_ != nullptr; }

private:
    void uninstall() noexcept;
    std::shared_ptr<HostToolDiscovery> discovery_;
};

// The first call while none is installed starts discovery and installs it; a later call does
// nothing and gives an empty installation.
HostToolDiscoveryInstallation start_host_tool_discovery(core::TaskRunner& runner, std::filesystem::path data_directory,
                                                        HostToolDiscoveryOptions options = {});

// The installed discovery's snapshot (it may wait, see HostToolDiscovery::snapshot); an empty
// snapshot when none is installed. Never fails.
std::shared_ptr<const HostToolSnapshot> current_host_tool_snapshot();

}  // namespace talvaro::agent_runtimes
