#pragma once

// The permission handler of a Grok agent client: a file edit whose every location stays inside
// a writable root and touches no protected name (.git, .claude, .mcp.json, .cursor, .grok, in any
// case or canonically equivalent spelling) and no protected path is approved once by itself;
// every other request goes to the broker unchanged. It never rejects a request.

#include "agent_client/acp/acp_permission_requests.hpp"
#include "agent_client/permissions/agent_interaction_broker.hpp"

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace talvaro::agent_runtimes::grok {

// Unicode canonical caseless matching: NFD(case fold(NFD(x))) of both texts are equal. Invalid
// UTF-8 is compared with its ill-formed parts replaced.
bool caseless_match(std::string_view left, std::string_view right);

// Writable roots that cannot be canonicalised now are left out for good; the protected paths
// (git metadata paths, then read-only paths) are kept as given.
std::shared_ptr<const agent_client::PermissionHandler>
grok_permission_handler(const std::vector<std::filesystem::path>& writable_roots,
                        const std::vector<std::filesystem::path>& git_metadata_paths,
                        const std::vector<std::filesystem::path>& read_only_paths,
                        agent_client::AgentInteractionBroker broker);

}  // namespace talvaro::agent_runtimes::grok
