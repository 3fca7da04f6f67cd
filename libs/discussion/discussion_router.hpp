#pragma once

// The failure item of every discussion stream and its making from an agent-client error.

#include "agent_client/agent_client_error.hpp"

#include <optional>
#include <string>

namespace talvaro::discussion {

class DiscussionError {
public:
    DiscussionError(std::string code, std::string message) : code_(std::move(code)), message_(std::move(message)) {}

    const std::string& code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    // The message alone, without the code.
    const std::string& display() const noexcept { return message_; }
    // The member whose delivery within a round or a broadcast failed.
    const std::optional<std::string>& member_id() const noexcept { return member_id_; }
    DiscussionError with_member_id(std::string member_id) &&
    {
        member_id_ = std::move(member_id);
        return std::move(*this);
    }

    friend bool operator==(const DiscussionError&, const DiscussionError&) = default;

private:
    std::string code_;
    std::string message_;
    std::optional<std::string> member_id_;
};

// The code by the agent-client error's code ("session-busy" for Busy), its message unchanged.
DiscussionError discussion_error(agent_client::AgentClientError error);

}  // namespace talvaro::discussion
