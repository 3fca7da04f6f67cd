#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace talvaro::agent_client {

enum class AgentClientErrorCode : std::uint8_t {
    UnavailableRuntime = 0,
    AuthRequired = 1,
    MisconfiguredProxy = 2,
    Busy = 3,
    StreamFailure = 4,
    ModelSelectionFailure = 5,
    UnsupportedCapability = 6,
    Cancelled = 7,
};

// The variant name ("StreamFailure"), as log fields carry it.
std::string_view to_string(AgentClientErrorCode code) noexcept;

// Where a failure arose. Only what the agent itself answered can mean a lost sign-in; failures
// of our own side of the connection (exit, stop, broken pipe, time-out) never do.
enum class FailureOrigin : std::uint8_t { Agent, Local };

// The error of every agent-client operation. Its display form is the message alone.
class AgentClientError {
public:
    AgentClientError(AgentClientErrorCode code, std::string message, FailureOrigin origin = FailureOrigin::Agent)
        : code_(code), message_(std::move(message)), origin_(origin)
    {
    }
    // A failure of the connection itself rather than an answer from the agent.
    static AgentClientError local(AgentClientErrorCode code, std::string message)
    {
        return AgentClientError(code, std::move(message), FailureOrigin::Local);
    }

    AgentClientErrorCode code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    FailureOrigin origin() const noexcept { return origin_; }
    bool is_local_failure() const noexcept { return origin_ == FailureOrigin::Local; }
    const std::string& display() const noexcept { return message_; }

    friend bool operator==(const AgentClientError&, const AgentClientError&) = default;

private:
    AgentClientErrorCode code_;
    std::string message_;
    FailureOrigin origin_;
};

}  // namespace talvaro::agent_client
