/*
 * Keeps the application data directory in one process-wide pointer, which initialisation sets and
 * later path lookups read.
 */
#include "agent_installation/installer/utils/get_agent_base_dir.hpp"

#include "core/panic.hpp"

#include <atomic>
#include <mutex>
#include <system_error>

namespace talvaro::agent_installation {
namespace {

std::mutex remembered_mutex;
std::atomic<const std::filesystem::path*> remembered{nullptr};

}  // namespace

core::Result<void, core::FileError> initialize_agent_base_dir(const std::filesystem::path& data_directory)
{
    const auto agents = data_directory / "agents";
    std::error_code error;
    std::filesystem::create_directories(agents, error);
    if (error)
        return std::unexpected(core::FileError{"mkdir", agents, error.value()});
    // Makes the null check and the store one step, so two threads initialising together cannot
    // both store a path.
    const std::lock_guard lock(remembered_mutex);
    if (remembered.load() == nullptr)
        remembered.store(new std::filesystem::path(data_directory));  // set once, kept for the process
    return {};
}

std::filesystem::path get_agent_base_dir(const std::filesystem::path& name)
{
    // Read without the mutex: the pointer changes only once, from null to a path that is never
    // freed, so it stays valid for every later reader.
    const std::filesystem::path* data_directory = remembered.load();
    if (data_directory == nullptr)
        TALVARO_PANIC("agent installation paths must be initialized");
    return *data_directory / "agents" / name;
}

}  // namespace talvaro::agent_installation
