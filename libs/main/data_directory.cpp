/*
 * Resolves the data directory by trying candidates in a fixed order through a lookup function that
 * the caller supplies, so the order can be exercised without the real environment. A filter turns
 * empty values into absent ones, and the first usable candidate ends the search.
 */
#include "main/data_directory.hpp"

#include <cstdlib>

namespace talvaro::main {
namespace {

constexpr std::string_view kIdentifier = "com.talvaro";

std::optional<std::string> non_empty(const EnvironmentLookup& environment, std::string_view name)
{
    auto value = environment(name);
    // The XDG check calls front() on what comes back, which is undefined for an empty string, so
    // empty has to become nullopt here.
    if (value && value->empty())
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> process_environment(std::string_view name)
{
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

core::Result<std::filesystem::path, DataDirectoryError> application_data_directory(const EnvironmentLookup& environment)
{
    // Taken as it stands: a relative override is accepted, and kIdentifier is not appended.
    if (auto overridden = non_empty(environment, "TALVARO_DATA_DIR"))
        return std::filesystem::path(*overridden);
    // Relative values are to be ignored by the base-directory convention.
    if (auto data_home = non_empty(environment, "XDG_DATA_HOME"); data_home && data_home->front() == '/')
        return std::filesystem::path(*data_home) / kIdentifier;
    if (auto home = non_empty(environment, "HOME"))
        return std::filesystem::path(*home) / ".local/share" / kIdentifier;
    return std::unexpected(DataDirectoryError{DataDirectoryErrorKind::HomeNotSet,
                                              "the application data directory cannot be resolved: HOME is not set"});
}

}  // namespace talvaro::main
