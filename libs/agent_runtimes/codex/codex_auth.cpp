/*
 * Builds the options for a sandboxed Codex auth command and turns a child's exit status into a
 * result. sandboxed_auth_command works through its refusals before it fills in a field, so a
 * caller gets either complete options or an error. It starts no process; settle_codex_auth takes
 * the status once the child has ended.
 */
#include "agent_runtimes/codex/codex_auth.hpp"

#include <system_error>

namespace talvaro::agent_runtimes::codex {

namespace fs = std::filesystem;

std::vector<std::string> sandboxed_auth_arguments(const fs::path& codex_executable)
{
    // Arguments before "--" belong to the outer sandbox call. The executable must stay last, so
    // that a "login" appended later becomes an argument of the inner program.
    return {
        "sandbox",
        "-c",
        "sandbox_mode=\"workspace-write\"",
        "-c",
        "sandbox_workspace_write.network_access=true",
        "-c",
        "sandbox_workspace_write.exclude_tmpdir_env_var=true",
        "-c",
        "sandbox_workspace_write.exclude_slash_tmp=true",
        "-c",
        "sandbox_workspace_write.writable_roots=[]",
        "--",
        codex_executable.string(),
    };
}

core::Result<core::SpawnOptions, IoError> sandboxed_auth_command(const fs::path& codex_executable,
                                                                 const std::optional<EnvironmentMap>& environment,
                                                                 const CodexSystemPaths& system)
{
    if (!environment)
        return std::unexpected(IoError{std::errc::io_error, std::string(kCodexAuthEnvironmentMissing)});
    const auto home = environment->find("CODEX_HOME");
    if (home == environment->end())
        return std::unexpected(IoError{std::errc::io_error, std::string(kCodexAuthHomeMissing)});
    std::error_code error;
    // Canonicalizing needs an existing path, so a missing home is an error here and is not
    // created.
    const auto canonical_home = fs::canonical(home->second, error);
    if (error)
        return std::unexpected(IoError::from(core::FileError{"canonicalize", home->second, error.value()}));
    TRY(verify_configuration_sources(canonical_home, canonical_home, system));

    core::SpawnOptions options;
    options.program = codex_executable.string();
    options.args = sandboxed_auth_arguments(codex_executable);
    options.environment = *environment;
    options.working_directory = canonical_home;
    options.pipe_stdin = false;
    options.pipe_stdout = false;
    options.pipe_stderr = true;
    return options;
}

core::Result<void, IoError> settle_codex_auth(const core::ExitStatus& status)
{
    if (status.success())
        return {};
    return std::unexpected(IoError{std::errc::io_error,
                                   "Codex auth exited with code " +
                                       (status.code ? std::to_string(*status.code) : std::string("unknown"))});
}

}  // namespace talvaro::agent_runtimes::codex
