/*
 * Locates the managed Codex adapter and compares its script's SHA-256 with a pinned digest. The
 * two steps are separate: a resolved command says nothing about the script's content until
 * verify_codex_command has accepted it.
 */
#include "agent_runtimes/codex/codex_command.hpp"

#include "agent_client/acp/app_runtime_env.hpp"
#include "agent_runtimes/codex/detail/sha256.hpp"
#include "agent_runtimes/codex/detail/unavailable.hpp"
#include "core/file.hpp"

namespace talvaro::agent_runtimes::codex {

using agent_client::AgentClientError;
using detail::unavailable;

std::optional<agent_client::AcpProcessCommand> resolve_codex_command(const std::filesystem::path& app_data_root,
                                                                     const std::string& node_program)
{
    return agent_client::resolve_managed_agent(app_data_root, node_program, "codex",
                                               agent_client::kCodexAdapterPackage);
}

bool is_verified_codex_adapter(std::string_view content, std::string_view verified_digest)
{
    // The text comparison is exact, so a digest given in upper case would not match.
    return detail::sha256_hex(content) == verified_digest;
}

core::Result<void, AgentClientError> verify_codex_command(const agent_client::AcpProcessCommand& command,
                                                          std::string_view verified_digest)
{
    // With one argument, the hashed file is the only thing passed to the program; an additional
    // option would go unchecked. The test also guarantees that front() has an element.
    if (command.arguments.size() != 1)
        return std::unexpected(unavailable(std::string(kUnverifiedCodexAdapterMessage)));
    const auto content = core::read_file(command.arguments.front());
    if (!content)
        return std::unexpected(unavailable(content.error().display()).caused_by(content.error()));
    if (!is_verified_codex_adapter(*content, verified_digest))
        return std::unexpected(unavailable(std::string(kUnverifiedCodexAdapterMessage)));
    return {};
}

}  // namespace talvaro::agent_runtimes::codex
