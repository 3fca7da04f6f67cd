#include "discussion/discussion_router.hpp"

#include <array>
#include <string_view>

namespace talvaro::discussion {

namespace {

// Indexed by the agent-client code in its declaration order.
constexpr std::array<std::string_view, 8> kCodes = {
    "unavailable-runtime", "auth-required",           "misconfigured-proxy",    "session-busy",
    "stream-failure",      "model-selection-failure", "unsupported-capability", "cancelled",
};

}  // namespace

DiscussionError discussion_error(agent_client::AgentClientError error)
{
    const auto index = static_cast<std::size_t>(error.code());
    const std::string_view code = index < kCodes.size() ? kCodes[index] : "stream-failure";
    return DiscussionError(std::string(code), error.message());
}

}  // namespace talvaro::discussion
