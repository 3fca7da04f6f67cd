/*
 * Finds the Host's tools once, in a background task, and hands the result to whoever asks. The
 * task takes the PATH from the login shell or else from the application's own environment, turns
 * it into command directories and read-only roots, and publishes them as one snapshot that does
 * not change afterwards. Readers reach the process-wide discovery through
 * current_host_tool_snapshot and wait for the snapshot up to a fixed deadline, after which they
 * get an empty one. The installation handle decides how long that discovery stays reachable; one
 * mutex guards the installed pointer, another the snapshot.
 */
#include "agent_runtimes/host_tools/host_tool_discovery.hpp"

#include "agent_runtimes/host_tools/detail/login_shell_path.hpp"
#include "agent_runtimes/host_tools/detail/protected_paths.hpp"
#include "agent_runtimes/host_tools/detail/tool_grants.hpp"
#include "core/utf8.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>

#include <system_error>
#include <utility>

extern char** environ;

namespace talvaro::agent_runtimes {

namespace fs = std::filesystem;

namespace {

// Splits at the first equals sign, so "A=b=c" becomes A with "b=c". Entries without a name are
// skipped, and of a repeated name the first value stays.
std::map<std::string, std::string> process_environment()
{
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0)
            continue;
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

std::optional<std::string> lookup(const std::map<std::string, std::string>& environment, const std::string& name)
{
    const auto found = environment.find(name);
    if (found == environment.end())
        return std::nullopt;
    return found->second;
}

// Guards installed_discovery, which holds at most one discovery for the process.
std::mutex installed_mutex;
std::shared_ptr<HostToolDiscovery> installed_discovery;

}  // namespace

HostToolDiscovery::HostToolDiscovery(std::chrono::steady_clock::time_point started, Options options)
    : started_(started), options_(std::move(options))
{
}

std::shared_ptr<HostToolDiscovery> HostToolDiscovery::start(core::TaskRunner& runner, fs::path data_directory,
                                                            Options options)
{
    // Filled in before the task exists, because run dereferences the environment without checking
    // it.
    if (!options.environment)
        options.environment = process_environment();
    // The clock starts here and not in the task, so time spent waiting for the task to run counts
    // towards the readers' deadline.
    auto discovery = std::make_shared<HostToolDiscovery>(std::chrono::steady_clock::now(), std::move(options));
    // A refused task publishes nothing: waiters get an empty snapshot at their deadline.
    core::discard(runner.spawn("host-tools", [discovery, &runner, data_directory](std::stop_token stop) {
        // The captured pointer keeps the discovery alive until run ends, even if the installation
        // is gone by then. The runner is held by reference and must outlive the task.
        discovery->run(runner, data_directory, stop);
    }));
    return discovery;
}

void HostToolDiscovery::run(core::TaskRunner& runner, const fs::path& data_directory, std::stop_token stop)
{
    const auto& environment = *options_.environment;
    std::optional<std::string> path_text;
    // Stays the outcome when SHELL is unset, relative or not a regular file, in which case no
    // shell is started.
    std::string outcome = "shell-unavailable";
    std::error_code error;
    if (const auto shell = lookup(environment, "SHELL");
        shell && fs::path(*shell).is_absolute() && fs::is_regular_file(*shell, error)) {
        auto answer = login_shell_path(runner, *shell, environment, options_.shell_deadline, stop);
        outcome = std::move(answer.outcome);
        path_text = std::move(answer.path);
    }
    // The outcome keeps telling how the shell fared, so "shell-timed-out" may be logged with
    // directories found through this fallback. Without a usable PATH the tool caches can still be
    // granted.
    if (!path_text) {
        const auto application_path = lookup(environment, "PATH");
        path_text = application_path && core::is_valid_utf8(*application_path) ? *application_path : std::string();
    }

    auto snapshot = std::make_shared<HostToolSnapshot>();
    const auto home = lookup(environment, "HOME");
    std::error_code home_error;
    std::error_code data_error;
    const auto canonical_home = home ? fs::canonical(*home, home_error) : fs::path();
    const auto canonical_data = fs::canonical(data_directory, data_error);
    // The protected paths need the real home and data directory. If either cannot be resolved, the
    // snapshot stays empty but is still published, so readers do not wait for their deadline.
    if (home && !home_error && !data_error) {
        snapshot->command_directories = sanitized_path_directories(*path_text);
        const ProtectedPaths protected_paths(canonical_home, canonical_data);
        snapshot->read_only_roots = host_tool_grants(snapshot->command_directories, canonical_home, protected_paths);
    }
    log_outcome(outcome, snapshot->command_directories.size(), snapshot->read_only_roots.size());
    {
        const std::scoped_lock lock(mutex_);
        snapshot_ = std::move(snapshot);
    }
    published_.notify_all();
}

// The deadline is counted from the start, not from the call: with 5 s for the shell and a margin
// of 1 s, a call at 4 s waits 2 s at most and one at 9 s not at all. A snapshot published late
// still reaches later calls.
std::shared_ptr<const HostToolSnapshot> HostToolDiscovery::snapshot() const
{
    const auto deadline = started_ + options_.shell_deadline + options_.wait_margin;
    std::unique_lock lock(mutex_);
    if (published_.wait_until(lock, deadline, [this] { return snapshot_ != nullptr; }))
        return snapshot_;
    // Released before logging so that the task can publish meanwhile. The empty snapshot is not
    // stored.
    lock.unlock();
    log_outcome("wait-expired", 0, 0);
    return std::make_shared<const HostToolSnapshot>();
}

void HostToolDiscovery::log_outcome(std::string_view outcome, std::size_t command_directories,
                                    std::size_t read_only_roots) const
{
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count();
    const auto log = logging::require_log(options_.log, "HostToolDiscovery");
    log->info("toolchain:host-tools:discovered",
              {{"subsystem", "toolchain"},
               {"outcome", outcome},
               {"elapsedMs", elapsed},
               {"commandDirectoryCount", command_directories},
               {"readOnlyRootCount", read_only_roots}});
}

HostToolDiscoveryInstallation::HostToolDiscoveryInstallation(std::shared_ptr<HostToolDiscovery> discovery) noexcept
    : discovery_(std::move(discovery))
{
}

// The source is left empty, so its destruction uninstalls nothing.
HostToolDiscoveryInstallation::HostToolDiscoveryInstallation(HostToolDiscoveryInstallation&& other) noexcept
    : discovery_(std::exchange(other.discovery_, nullptr))
{
}

HostToolDiscoveryInstallation& HostToolDiscoveryInstallation::operator=(HostToolDiscoveryInstallation&& other) noexcept
{
    // Without this test a self-move would uninstall the discovery it is meant to keep.
    if (this != &other) {
        uninstall();
        discovery_ = std::exchange(other.discovery_, nullptr);
    }
    return *this;
}

HostToolDiscoveryInstallation::~HostToolDiscoveryInstallation()
{
    uninstall();
}

// Does nothing for an empty handle, such as a moved-from one or that of a refused second start.
// The task is not stopped, and readers already waiting hold their own pointer.
void HostToolDiscoveryInstallation::uninstall() noexcept
{
    if (!discovery_)
        return;
    const std::scoped_lock lock(installed_mutex);
    if (installed_discovery == discovery_)
        installed_discovery.reset();
    discovery_.reset();
}

HostToolDiscoveryInstallation start_host_tool_discovery(core::TaskRunner& runner, fs::path data_directory,
                                                        HostToolDiscoveryOptions options)
{
    // Held across the check and the start, so two concurrent calls cannot both start a discovery.
    // The later one gets an empty handle and its options go unused.
    const std::scoped_lock lock(installed_mutex);
    if (installed_discovery)
        return {};
    installed_discovery = HostToolDiscovery::start(runner, std::move(data_directory), std::move(options));
    return HostToolDiscoveryInstallation(installed_discovery);
}

std::shared_ptr<const HostToolSnapshot> current_host_tool_snapshot()
{
    std::shared_ptr<HostToolDiscovery> discovery;
    {
        // Only the pointer is copied under the lock. snapshot() may block until the deadline, and
        // holding the lock that long would stall installing and uninstalling.
        const std::scoped_lock lock(installed_mutex);
        discovery = installed_discovery;
    }
    if (!discovery)
        return std::make_shared<const HostToolSnapshot>();
    return discovery->snapshot();
}

}  // namespace talvaro::agent_runtimes
