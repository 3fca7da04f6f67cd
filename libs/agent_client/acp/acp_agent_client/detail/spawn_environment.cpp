/*
 * Builds the command and the environment of an agent process, and refuses the launch when a
 * precondition does not hold. prepare runs the whole sequence, with prepare_product branching by
 * product; for Claude Code that creates a private temporary directory and npm files below the
 * working directory, where entries may already exist and are checked before use. Once the product
 * step has succeeded, its result must be released exactly once: by the guard in prepare if a later
 * step fails, by the caller through release_prepared, or by the exit callback of the process.
 */
#include "agent_client/acp/acp_agent_client/detail/spawn_environment.hpp"

#include "agent_client/acp/acp_agent_client/detail/rpc_factory.hpp"
#include "agent_client/acp/detail/acp_workspace.hpp"
#include "core/file.hpp"
#include "core/result.hpp"
#include "core/scope_guard.hpp"
#include "core/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace talvaro::agent_client::spawn_environment {

namespace fs = std::filesystem;

namespace {

AgentClientError unsupported(std::string message)
{
    return AgentClientError::local(AgentClientErrorCode::UnsupportedCapability, std::move(message));
}

// The file error's text, the file error kept as the cause.
AgentClientError unsupported(core::FileError cause)
{
    // The text is taken first, because the cause is moved into the error on the next line.
    auto error = unsupported(cause.display());
    return std::move(error).caused_by(std::move(cause));
}

// The error number is passed by value, so the strings built here cannot disturb it. Checks that
// fail without a failing system call pass a fitting constant instead, such as ENOTDIR or EMLINK.
AgentClientError file_failure(std::string_view operation, const fs::path& path, int error_number)
{
    return unsupported(core::FileError{std::string(operation), path, error_number});
}

AgentClientError unsupported(IoError cause)
{
    auto error = unsupported(cause.message);
    return std::move(error).caused_by(std::move(cause));
}

// A private directory (0700: the agent's temporary files are nobody else's) that is no link and
// lies behind none.
core::Result<void, AgentClientError> private_directory(const fs::path& path)
{
    // An existing entry is let through, since an earlier start may have made the directory; the
    // checks below decide whether it will do.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(file_failure("mkdir", path, errno));
    struct stat info {};
    // lstat describes a link itself, where stat would describe its target and hide it. The link
    // test comes before the directory test because a link is not a directory either and would get
    // the less exact error.
    if (::lstat(path.c_str(), &info) != 0)
        return std::unexpected(file_failure("stat", path, errno));
    if (S_ISLNK(info.st_mode))
        return std::unexpected(unsupported(std::string(kClaudeTmpSymlinkMessage)));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(file_failure("mkdir", path, ENOTDIR));
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    if (ec)
        return std::unexpected(unsupported(IoError::from(ec, path, "resolve")));
    // lstat looks only at the last component, while canonical resolves them all. If /w is a link
    // to /data, then /w/tmp resolves to /data/tmp and is refused. The comparison also means that
    // the path must be absolute and free of "." and "..", or it never matches.
    if (!std::equal(canonical.begin(), canonical.end(), path.begin(), path.end()))
        return std::unexpected(unsupported(std::string(kClaudeTmpSymlinkMessage)));
    // The mask includes the setuid, setgid and sticky bits, so 02700 is corrected just like 0755.
    // The change goes through a descriptor opened with O_NOFOLLOW, so it cannot land on the target
    // of a link that has taken the directory's name since the check.
    if ((info.st_mode & 07777) != 0700) {
        core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd || ::fchmod(fd.get(), 0700) != 0)
            return std::unexpected(file_failure("chmod", path, errno));
    }
    return {};
}

// Empties "npmrc" without ever writing through a link: a symbolic link is refused by the open,
// a hard link (a second name of some other file) by its link count, a FIFO or socket by the
// non-blocking open or the type check, so an agent cannot have a file of the Host's emptied.
core::Result<void, AgentClientError> empty_npmrc(const fs::path& path)
{
    // O_TRUNC is left out on purpose: it would empty the file during the open, before its type and
    // link count are known. The checks and the ftruncate below all work on this one descriptor.
    auto file = core::open_no_follow(path, O_WRONLY | O_CREAT | O_NONBLOCK, 0600);
    if (!file)
        return std::unexpected(unsupported(file.error()));
    struct stat status {};
    if (::fstat(file->get(), &status) != 0)
        return std::unexpected(file_failure("fstat", path, errno));
    if (!S_ISREG(status.st_mode))
        return std::unexpected(file_failure("open", path, EINVAL));
    if (status.st_nlink != 1)
        return std::unexpected(file_failure("open", path, EMLINK));
    if (::ftruncate(file->get(), 0) != 0)
        return std::unexpected(file_failure("truncate", path, errno));
    return {};
}

core::Result<void, AgentClientError> prepare_claude(const AcpAgentClient::Impl& client, EnvironmentMap& environment)
{
    const auto& options = client.options();
    const auto& runtime = *options.runtime;
    auto config_dir = environment.find("CLAUDE_CONFIG_DIR");
    if (config_dir == environment.end())
        return std::unexpected(rpc_factory::unavailable(client));
    const fs::path& cwd = options.working_directory;
    // Both configuration checks come before this function creates anything on disk.
    TRY(runtime.reject_claude_configurations(cwd));
    TRY(runtime.verify_claude_runtime_settings(config_dir->second));

    std::error_code ec;
    // private_directory makes a single level only, so the working directory must exist before it
    // is called.
    fs::create_directories(cwd, ec);
    if (ec)
        return std::unexpected(unsupported(IoError::from(ec, cwd, "create directory")));
    const fs::path tmp = cwd / std::string(kClaudeTmpDirectory);
    if (auto made = private_directory(tmp); !made)
        return made;
    const std::string tmp_text = core::decode_lossy(tmp.native());
    environment["CLAUDE_CODE_TMPDIR"] = tmp_text;
    environment["TMPDIR"] = tmp_text;

    const fs::path cache = tmp / "npm-cache";
    if (auto made = private_directory(cache); !made)
        return made;
    // Emptied at each start, so settings left there by an earlier run have no effect; npm reads
    // this file as its user configuration instead of the one in the home directory.
    const fs::path npmrc = tmp / "npmrc";
    TRY(empty_npmrc(npmrc));
    environment["NPM_CONFIG_CACHE"] = core::decode_lossy(cache.native());
    environment["NPM_CONFIG_USERCONFIG"] = core::decode_lossy(npmrc.native());
    return {};
}

}  // namespace

// For the time between a successful prepare and the creation of the connection. Without a runtime,
// a policy or a product it does nothing.
void release_prepared(const AcpAgentClient::Impl& client, const EnvironmentMap& environment)
{
    const auto& options = client.options();
    const auto& product = client.agent_type().product;
    if (options.runtime && options.sandbox_policy && product)
        options.runtime->release_agent_process(product->name, environment, *options.sandbox_policy);
}

// Runs first in prepare, on restarts too, so that a policy whose roots no longer hold is refused
// before anything needs releasing. No policy means nothing to check.
core::Result<void, AgentClientError> verify_policy(const AcpAgentClient::Impl& client)
{
    const auto& policy = client.options().sandbox_policy;
    if (!policy || sandbox_roots_resolved(*policy))
        return {};
    return std::unexpected(
        AgentClientError::local(AgentClientErrorCode::UnavailableRuntime,
                                std::string(kSandboxRootsChangedPrefix) + std::string(kInvalidSandboxRoot)));
}

core::Result<void, AgentClientError> prepare_product(const AcpAgentClient::Impl& client, EnvironmentMap& environment)
{
    const auto& product = client.agent_type().product;
    if (!product)
        return {};
    const auto& options = client.options();
    switch (product->name) {
    case domain::AgentProductName::Codex: {
        std::vector<fs::path> writable;
        std::vector<fs::path> extra;
        // Without a policy both lists go to the runtime empty. With one, the tool paths are
        // appended to the read-only paths: two of the latter and one tool path make three entries.
        if (options.sandbox_policy) {
            writable = options.sandbox_policy->shared_directories;
            extra = options.sandbox_policy->read_only_paths;
            extra.insert(extra.end(), options.sandbox_policy->host_tool_paths.begin(),
                         options.sandbox_policy->host_tool_paths.end());
        }
        return options.runtime->prepare_codex_sandbox_environment(environment, options.working_directory, writable,
                                                                  extra);
    }
    case domain::AgentProductName::GrokBuild:
        // Grok Build cannot start without a sandbox policy, while Codex can.
        if (!options.sandbox_policy)
            return std::unexpected(rpc_factory::unavailable(client));
        return options.runtime->prepare_grok_sandbox_environment(environment, *options.sandbox_policy);
    case domain::AgentProductName::ClaudeCode: return prepare_claude(client, environment);
    }
    return {};
}

core::Result<std::pair<AcpProcessCommand, EnvironmentMap>, AgentClientError> prepare(const AcpAgentClient::Impl& client)
{
    TRY(verify_policy(client));
    auto command = TRY(rpc_factory::command(client));
    const auto& options = client.options();
    EnvironmentMap environment;
    if (options.environment_provider) {
        environment = TRY((*options.environment_provider)());
        // The fixed environment wins over the provider: if the provider gives A=1 and B=1 and the
        // options A=2, the result is A=2 and B=1.
        for (const auto& [name, value] : options.environment)
            environment[name] = value;
    } else {
        environment = options.environment;
    }
    // Comes after the merge so that the product's values have the last word; for Claude Code,
    // TMPDIR replaces any value set before.
    TRY(prepare_product(client, environment));
    // What the product prepared belongs to the process to come; a launch that ends before one
    // exists releases it here.
    core::ScopeGuard release([&] { release_prepared(client, environment); });
    const auto& product = client.agent_type().product;
    // Only a signed-out Host stops the start: a refresh that merely did not happen (a slow or
    // failing run) leaves the saved sign-in for the agent to judge.
    if (product && product->name == domain::AgentProductName::GrokBuild) {
        core::discard(TRY(options.runtime->refresh_grok_auth(command, environment)));  // only a failure matters here
    }
    TRY(options.runtime->prepare_model_selection_runtime(client.agent_type(), environment));
    // From here the release is the caller's duty. The guard must be disarmed before the return,
    // which moves out the environment it refers to.
    release.disarm();
    return std::pair{std::move(command), std::move(environment)};
}

}  // namespace talvaro::agent_client::spawn_environment
