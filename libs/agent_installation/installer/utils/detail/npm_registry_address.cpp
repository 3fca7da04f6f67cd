/*
 * Finds the npm registry address from the environment or by running npm, and passes either answer
 * through the same check. A configured address that fails the check is an error; npm is not asked
 * instead.
 */
#include "agent_installation/installer/utils/detail/npm_registry_address.hpp"

#include "agent_installation/installer/utils/detail/bounded_run.hpp"
#include "agent_installation/installer/utils/detail/url_origin.hpp"
#include "core/text.hpp"

#include <cstdlib>

namespace talvaro::agent_installation {
namespace {

std::unexpected<NpmRegistryAddressError> address_failure(std::string message)
{
    return std::unexpected(NpmRegistryAddressError{std::move(message)});
}

}  // namespace

core::Result<std::string, NpmRegistryAddressError> checked_registry_address(std::string_view text)
{
    // White space goes first: npm's printed answer ends in a line break, which would otherwise
    // hide the trailing "/". That slash is dropped because RegistryClient adds its own before the
    // package name.
    std::string address(core::trim_whitespace(text));
    if (address.ends_with('/'))
        address.pop_back();
    const auto origin = detail::parse_url_origin(address);
    if (!origin || !detail::is_trusted_origin(*origin))
        return address_failure("The npm registry address \"" + address +
                               "\" is not usable: it must be an https address (http only for 127.0.0.1).");
    return address;
}

core::Result<std::string, NpmRegistryAddressError> npm_registry_address(const std::filesystem::path& runtime_directory,
                                                                        std::chrono::milliseconds timeout)
{
    // A variable that is set but empty counts as not set.
    if (const char* configured = std::getenv("npm_config_registry"); configured != nullptr && *configured != '\0')
        return checked_registry_address(configured);

    core::SpawnOptions options;
    options.program = (runtime_directory / "bin" / "node").string();
    options.args = {(runtime_directory / "lib" / "node_modules" / "npm" / "bin" / "npm-cli.js").string(), "config",
                    "get", "registry"};
    auto output = detail::run_with_time_limit(options, timeout);
    if (!output)
        return address_failure(
            "Could not ask npm for its registry address: it did not start or did not answer in time.");
    // The exit status is tested before the output is used, so text printed by a failed npm is not
    // taken for an address.
    if (!output->status.success())
        return address_failure("Could not ask npm for its registry address: npm ended with " +
                               output->status.display() + ".");
    return checked_registry_address(output->stdout_text);
}

}  // namespace talvaro::agent_installation
