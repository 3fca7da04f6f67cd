/*
 * Answers two questions about a program on disk: whether its mode bits allow it to be executed,
 * and what it prints about its version when run under a time limit.
 */
#include "agent_installation/installer/utils/verify_binary.hpp"

#include "agent_installation/installer/utils/detail/bounded_run.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <sys/stat.h>

namespace talvaro::agent_installation {

bool is_binary_executable(const std::filesystem::path& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && (status.st_mode & 0111) != 0;
}

std::optional<std::string> probe_version(const std::filesystem::path& program, std::chrono::milliseconds timeout)
{
    core::SpawnOptions options;
    options.program = program.string();
    options.args = {"--version"};
    // Stderr is not piped, so warnings printed there do not end up in the version text.
    options.pipe_stderr = false;
    auto output = detail::run_with_time_limit(options, timeout);
    if (!output || !output->status.success())
        return std::nullopt;
    return std::string(core::trim_whitespace(core::decode_lossy(output->stdout_text)));
}

}  // namespace talvaro::agent_installation
