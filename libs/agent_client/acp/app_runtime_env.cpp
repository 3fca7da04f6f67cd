/*
 * Prepares what an agent process is launched with: its environment and, for an app-managed
 * adapter, its command. Each product's function ending in _at picks a home under the app data root
 * and passes it to the matching _with_home function, which creates the directory and records it in
 * a copy of the base environment. Codex and Claude then look for a native executable by climbing
 * from the adapter script named in the command's first argument, and set or remove the variable
 * that points to it. Failures to create the home or to express a path as UTF-8 come back as an
 * IoError, while an executable that is not found is no error.
 */
#include "agent_client/acp/app_runtime_env.hpp"

#include "agent_client/acp/detail/agent_platform.hpp"
#include "core/utf8.hpp"

#include <system_error>

namespace talvaro::agent_client {

namespace fs = std::filesystem;

namespace {

// Appends the package name to the base one piece at a time. For "@openai/codex" the slash at index
// 7 ends the first piece, and the search resumes at 8, finds no further slash and stops after
// "codex". Empty pieces are skipped, so a leading slash cannot turn the name into an absolute
// path, which would replace the base.
fs::path runtime_package_path(fs::path base, std::string_view package)
{
    // A scoped package ("@scope/name") is two directory levels.
    std::size_t start = 0;
    while (start <= package.size()) {
        const auto slash = package.find('/', start);
        const auto piece = package.substr(start, slash == std::string_view::npos ? package.npos : slash - start);
        if (!piece.empty())
            base /= std::string(piece);
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return base;
}

}  // namespace

namespace app_runtime_env {

namespace {

// A path that is missing or cannot be examined counts as no file; the error code is there to keep
// the call from throwing.
bool is_file(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Refuses ill-formed text instead of repairing it, because a path with replaced bytes would name a
// different file.
core::Result<std::string, IoError> utf8_text(const fs::path& path)
{
    const std::string& text = path.native();
    if (!core::is_valid_utf8(text))
        return std::unexpected(IoError{std::errc::illegal_byte_sequence, std::string(kRuntimePathNotUtf8)});
    return text;
}

// Steps shared by every product: the home exists, the copy of the base names it.
core::Result<EnvironmentMap, IoError> with_home(const std::optional<EnvironmentMap>& base, const fs::path& home,
                                                std::string_view variable)
{
    std::error_code ec;
    // A home that already exists is not an error, and the call then returns false, so success is
    // judged by the error code and not by the result.
    fs::create_directories(home, ec);
    if (ec)
        return std::unexpected(IoError::from(ec, home, "create directory"));
    EnvironmentMap environment = base.value_or(EnvironmentMap{});
    auto text = utf8_text(home);
    if (!text)
        return std::unexpected(std::move(text.error()));
    // This overwrites any value the base had for the variable, so the agent uses the given home
    // and not an inherited one.
    environment[std::string(variable)] = std::move(*text);
    return environment;
}

// Picks the sign-in method by which variables are present; their values are not looked at. An API
// key variable is tested first, so a base with both OPENAI_API_KEY and NO_BROWSER gets "api-key".
// NO_BROWSER alone gives no default at all, and otherwise "chat-gpt" is chosen.
std::optional<std::string> default_auth_request(const std::optional<EnvironmentMap>& base)
{
    constexpr std::string_view kChatGpt = R"({"methodId":"chat-gpt"})";
    constexpr std::string_view kApiKey = R"({"methodId":"api-key"})";
    if (!base)
        return std::string(kChatGpt);
    if (base->contains("OPENAI_API_KEY") || base->contains("CODEX_API_KEY"))
        return std::string(kApiKey);
    if (base->contains("NO_BROWSER"))
        return std::nullopt;
    return std::string(kChatGpt);
}

}  // namespace

core::Result<void, IoError> replace_optional_path(EnvironmentMap& environment, std::string_view name,
                                                  const std::optional<fs::path>& path)
{
    if (!path) {
        environment.erase(std::string(name));
        return {};
    }
    auto text = utf8_text(*path);
    if (!text)
        return std::unexpected(std::move(text.error()));
    environment[std::string(name)] = std::move(*text);
    return {};
}

std::optional<fs::path> resolve_package_directory(const fs::path& start, std::string_view package)
{
    // From /a/b/dist/index.js the candidates lie under /a/b/dist/node_modules, /a/b/node_modules,
    // /a/node_modules and /node_modules, in that order, so the nearest package wins.
    fs::path ancestor = start.parent_path();
    for (;;) {
        const fs::path candidate = runtime_package_path(ancestor / "node_modules", package);
        if (is_file(candidate / "package.json"))
            return candidate;
        // The root is its own parent and a relative path shrinks to an empty one. Either ends the
        // climb, but only after its own node_modules has been tried.
        if (ancestor.empty() || ancestor == ancestor.parent_path())
            return std::nullopt;
        ancestor = ancestor.parent_path();
    }
}

std::optional<fs::path> managed_codex_executable(const AcpProcessCommand& command)
{
    if (command.arguments.empty())
        return std::nullopt;
    const fs::path start = command.arguments.front();
    // The platform is part of the package name: an os of "linux" with an arch of "x64" would give
    // "@openai/codex-linux-x64".
    const std::string native_package =
        "@openai/codex-" + std::string(kAgentPlatform.os) + "-" + std::string(kAgentPlatform.arch);
    if (auto native = resolve_package_directory(start, native_package))
        return *native / "vendor" / std::string(kAgentPlatform.target_triple) / "bin" / "codex";
    if (auto launcher = resolve_package_directory(start, "@openai/codex")) {
        fs::path script = *launcher / "bin/codex.js";
        if (is_file(script))
            return script;
    }
    return std::nullopt;
}

std::optional<fs::path> managed_claude_executable(const AcpProcessCommand& command)
{
    if (command.arguments.empty())
        return std::nullopt;
    // The file name is the last piece of this relative path, so the climb tests for the executable
    // itself. A package directory that lacks it does not stop the search, unlike in
    // resolve_package_directory, where a package.json is enough.
    const std::string relative = "@anthropic-ai/claude-agent-sdk-" + std::string(kAgentPlatform.os) + "-" +
        std::string(kAgentPlatform.arch) + "/claude";
    fs::path ancestor = fs::path(command.arguments.front()).parent_path();
    for (;;) {
        fs::path candidate = runtime_package_path(ancestor / "node_modules", relative);
        if (is_file(candidate))
            return candidate;
        if (ancestor.empty() || ancestor == ancestor.parent_path())
            return std::nullopt;
        ancestor = ancestor.parent_path();
    }
}

core::Result<EnvironmentMap, IoError> grok_runtime_env_with_home(const std::optional<EnvironmentMap>& base,
                                                                 const fs::path& home)
{
    return with_home(base, home, "GROK_HOME");
}

core::Result<EnvironmentMap, IoError> codex_runtime_env_with_home(const std::optional<EnvironmentMap>& base,
                                                                  const std::optional<AcpProcessCommand>& command,
                                                                  const fs::path& home)
{
    auto environment = with_home(base, home, "CODEX_HOME");
    if (!environment)
        return environment;
    // Without a command or a managed executable, CODEX_PATH is removed, so a value inherited from
    // the base does not reach the agent.
    const auto executable = command ? managed_codex_executable(*command) : std::nullopt;
    if (auto set = replace_optional_path(*environment, "CODEX_PATH", executable); !set)
        return std::unexpected(std::move(set.error()));
    // A request already supplied by the base is kept. When default_auth_request returns nothing,
    // the variable stays unset.
    if (!environment->contains("DEFAULT_AUTH_REQUEST")) {
        if (auto request = default_auth_request(base))
            (*environment)["DEFAULT_AUTH_REQUEST"] = std::move(*request);
    }
    return environment;
}

core::Result<EnvironmentMap, IoError> claude_runtime_env_with_home(const std::optional<EnvironmentMap>& base,
                                                                   const std::optional<AcpProcessCommand>& command,
                                                                   const fs::path& home)
{
    auto environment = with_home(base, home, "CLAUDE_CONFIG_DIR");
    if (!environment)
        return environment;
    // As with Codex, an inherited CLAUDE_CODE_EXECUTABLE does not survive: it is either replaced
    // by the managed path or erased.
    const auto executable = command ? managed_claude_executable(*command) : std::nullopt;
    if (auto set = replace_optional_path(*environment, "CLAUDE_CODE_EXECUTABLE", executable); !set)
        return std::unexpected(std::move(set.error()));
    return environment;
}

core::Result<EnvironmentMap, IoError> grok_runtime_env_at(const std::optional<EnvironmentMap>& base,
                                                          const fs::path& app_data_root)
{
    return grok_runtime_env_with_home(base, app_data_root / std::string(kGrokHome));
}

core::Result<EnvironmentMap, IoError> codex_runtime_env_at(const std::optional<EnvironmentMap>& base,
                                                           const std::optional<AcpProcessCommand>& command,
                                                           const fs::path& app_data_root)
{
    return codex_runtime_env_with_home(base, command, app_data_root / std::string(kCodexHome));
}

core::Result<EnvironmentMap, IoError> claude_runtime_env_at(const std::optional<EnvironmentMap>& base,
                                                            const std::optional<AcpProcessCommand>& command,
                                                            const fs::path& app_data_root)
{
    return claude_runtime_env_with_home(base, command, app_data_root / std::string(kClaudeHome));
}

}  // namespace app_runtime_env

std::optional<AcpProcessCommand> resolve_managed_agent(const fs::path& app_data_root, const std::string& node_program,
                                                       std::string_view product_directory, std::string_view package)
{
    const fs::path directory =
        runtime_package_path(app_data_root / "agents" / std::string(product_directory) / "node_modules", package);
    const fs::path entry = directory / "dist" / "index.js";
    std::error_code ec;
    if (!fs::is_regular_file(entry, ec))
        return std::nullopt;
    // The script must stay the first argument, since the managed executable look-ups start from
    // it. Climbing out of the adapter package, they reach the product directory, whose
    // node_modules also holds packages installed beside the adapter.
    return AcpProcessCommand(node_program, {entry.string()});
}

}  // namespace talvaro::agent_client
