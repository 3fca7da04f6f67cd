/*
 * Translates agent-client errors into discussion errors, and discussion codes into words, by using
 * the enum's value as an index into a table. A reordered enum therefore needs its table reordered
 * too.
 */
#include "discussion/discussion_router.hpp"

#include <array>
#include <string_view>

namespace talvaro::discussion {

namespace {

// Indexed by the code in its declaration order.
constexpr std::array<std::string_view, 8> kWords = {
    "unavailable-runtime", "auth-required",           "misconfigured-proxy",    "session-busy",
    "stream-failure",      "model-selection-failure", "unsupported-capability", "cancelled",
};

// Indexed by the agent-client code in its declaration order.
constexpr std::array<DiscussionErrorCode, 8> kCodes = {
    DiscussionErrorCode::UnavailableRuntime,    DiscussionErrorCode::AuthRequired,
    DiscussionErrorCode::MisconfiguredProxy,    DiscussionErrorCode::SessionBusy,
    DiscussionErrorCode::StreamFailure,         DiscussionErrorCode::ModelSelectionFailure,
    DiscussionErrorCode::UnsupportedCapability, DiscussionErrorCode::Cancelled,
};

}  // namespace

std::string_view to_string(DiscussionErrorCode code) noexcept
{
    const auto index = static_cast<std::size_t>(code);
    // The bound check covers a code added without a word: a value of 8 or more reads as a stream
    // failure instead of past the table.
    return index < kWords.size() ? kWords[index] : "stream-failure";
}

DiscussionError discussion_error(agent_client::AgentClientError error)
{
    // An agent-client code of value 3 takes kCodes[3], SessionBusy; the message is passed on
    // unchanged.
    const auto index = static_cast<std::size_t>(error.code());
    const auto code = index < kCodes.size() ? kCodes[index] : DiscussionErrorCode::StreamFailure;
    return DiscussionError(code, error.message());
}

}  // namespace talvaro::discussion
