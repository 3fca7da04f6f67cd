/*
 * Writes a small bash wrapper below the given home and announces its path in an environment map.
 * install_grok_shell changes the map last, so a failure leaves it as it was.
 */
#include "agent_runtimes/grok/detail/grok_shell_launcher.hpp"

#include "agent_runtimes/grok/detail/grok_io.hpp"
#include "core/file.hpp"
#include "core/utf8.hpp"

#include <system_error>

namespace talvaro::agent_runtimes::grok {

std::string grok_shell_script(const std::optional<std::string>& home_value)
{
    std::string script = "#!/bin/bash\n";
    if (home_value) {
        std::string quoted;
        for (const char c : *home_value) {
            // Inside single quotes only the quote itself is special. The value it's becomes
            // 'it'\''s': close, an escaped quote, open again.
            if (c == '\'')
                quoted += "'\\''";
            else
                quoted += c;
        }
        script += "export HOME='" + quoted + "'\n";
    }
    // exec puts bash in the wrapper's place, so its exit status reaches the caller directly, and
    // the quoted "$@" keeps arguments with spaces whole.
    script += "exec /bin/bash --noprofile --norc \"$@\"\n";
    return script;
}

core::Result<void, agent_client::IoError> install_grok_shell(const std::filesystem::path& home,
                                                             const std::optional<std::string>& home_value,
                                                             agent_client::EnvironmentMap& environment)
{
    const auto directory = home / "talvaro-shell";
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
        return std::unexpected(detail::file_error(error));
    const auto wrapper = directory / "bash";
    if (auto written =
            core::write_file_atomic(wrapper, grok_shell_script(home_value), 0755, core::random_temporary_name);
        !written)
        return std::unexpected(agent_client::IoError::from(written.error()));
    // Needs an existing file, so it comes after the write.
    const auto canonical = std::filesystem::canonical(wrapper, error);
    if (error)
        return std::unexpected(detail::file_error(error));
    if (!core::is_valid_utf8(canonical.native()))
        return std::unexpected(detail::other_error("Grok shell path is not UTF-8"));
    environment["GROK_SHELL"] = canonical.string();
    return {};
}

}  // namespace talvaro::agent_runtimes::grok
