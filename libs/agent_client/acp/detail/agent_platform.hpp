#pragma once

// The platform words of the machine this build runs on, as the agents' npm packages name their
// native builds.

#include <string_view>

namespace talvaro::agent_client {

struct AgentPlatformWords {
    std::string_view os;
    std::string_view arch;
    std::string_view target_triple;
};

#if defined(__x86_64__)
inline constexpr AgentPlatformWords kAgentPlatform{"linux", "x64", "x86_64-unknown-linux-musl"};
#elif defined(__aarch64__)
inline constexpr AgentPlatformWords kAgentPlatform{"linux", "arm64", "aarch64-unknown-linux-musl"};
#else
#error "no agent platform words for this machine"
#endif

}  // namespace talvaro::agent_client
