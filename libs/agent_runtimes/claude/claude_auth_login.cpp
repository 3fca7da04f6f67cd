/*
 * Builds the command lines for signing in and out, describes the child process and runs it to its
 * end. run_claude_auth_command turns the description from claude_auth_process into a finished
 * child, and exit_error words the failure when the exit status is not a success. No state is kept
 * between calls, so each run depends only on its arguments and on which executable is running.
 */
#include "agent_runtimes/claude/claude_auth_login.hpp"

#include "core/path.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <system_error>

namespace talvaro::agent_runtimes::claude {
namespace {

// The kernel's link to the running binary. When it cannot be read the result is empty, and the
// caller then leaves the Node switch unset instead of failing.
std::optional<std::filesystem::path> own_executable()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return path;
}

}  // namespace

std::vector<std::string> claude_login_arguments()
{
    return {"--cli", "auth", "login", "--claudeai"};
}

std::vector<std::string> claude_logout_arguments()
{
    return {"--cli", "auth", "logout"};
}

core::SpawnOptions claude_auth_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       const std::optional<AuthEnvironment>& environment)
{
    core::SpawnOptions options;
    options.program = program.string();
    options.args = args;
    // Set but empty, not left unset: the child starts from nothing, and the dereferences below
    // need a value to be there.
    options.environment = AuthEnvironment{};
    options.pipe_stdin = false;
    options.pipe_stdout = true;
    options.pipe_stderr = true;
    if (environment) {
        *options.environment = *environment;
        if (const auto config = environment->find("CLAUDE_CONFIG_DIR"); config != environment->end())
            options.working_directory = config->second;
    }
    // Must follow the copy of the given environment, since that assignment replaces the whole map
    // and would drop this entry.
    if (const auto self = own_executable(); self && core::same_path(*self, program))
        (*options.environment)["ELECTRON_RUN_AS_NODE"] = "1";
    return options;
}

core::Result<void, core::ProcessError> run_claude_auth_command(const std::filesystem::path& program,
                                                               const std::vector<std::string>& args,
                                                               std::string_view label,
                                                               const std::optional<AuthEnvironment>& environment)
{
    const auto output = TRY(core::run_to_end(claude_auth_process(program, args, environment)));
    if (output.status.success())
        return {};
    return std::unexpected(exit_error(label, output.status, output.stderr_text));
}

core::ProcessError exit_error(std::string_view label, const core::ExitStatus& status, std::string_view stderr_bytes)
{
    // The bytes come from a child and need not be valid UTF-8, so they are decoded before they
    // become part of a message. Standard error of " denied\n" with the label "Claude login" gives
    // "Claude login failed: denied"; blank output and code 3 give "Claude login exited with code
    // 3".
    const auto decoded = core::decode_lossy(stderr_bytes);
    const auto detail = core::trim_whitespace(decoded);
    std::string message(label);
    if (!detail.empty())
        message += " failed: " + std::string(detail);
    else
        message += " exited with code " + (status.code ? std::to_string(*status.code) : std::string("unknown"));
    return core::ProcessError{core::ProcessError::Kind::Io, 0, std::move(message)};
}

}  // namespace talvaro::agent_runtimes::claude
