/*
 * Replaces one passage of the adapter text and reports every refusal as a ReadPolicyError.
 */
#include "agent_installation/installer/strategies/detail/codex_acp_read_policy.hpp"

#include "agent_installation/installer/strategies/codex_acp_sandbox_policy.hpp"

namespace talvaro::agent_installation::codex_acp_read_policy {
namespace {

constexpr std::string_view kPassage =
    "} : { sandboxPolicy: addAdditionalDirectoriesToSandboxPolicy(agentMode.sandboxPolicy, additionalDirectories) },";
// The trailing // comment swallows whatever follows on the same line, so the passage has to be the
// last thing on its line in the adapter.
constexpr std::string_view kReplacement = "} : {}, // Preserve the thread's configured permission profile.";

}  // namespace

core::Result<std::string, ReadPolicyError> apply(std::string_view text)
{
    if (codex_acp_sandbox_policy::count_occurrences(text, kPassage) != 1)
        return std::unexpected(ReadPolicyError{});
    auto replaced = codex_acp_sandbox_policy::replace_exact(text, kPassage, kReplacement, 1);
    // replace_exact fails with the sandbox policy's error type, so the failure is restated as this
    // policy's own.
    if (!replaced)
        return std::unexpected(ReadPolicyError{});
    return std::move(*replaced);
}

}  // namespace talvaro::agent_installation::codex_acp_read_policy
