#pragma once

// The live agent client of every joined member, by agent session id. Shared by meeting formation
// and the discussion engine; hands out new handles, so a client can still serve a delivery while
// it is being released. The mutex guards only the map operation.

#include "agent_client/agent_client.hpp"
#include "core/result.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::agents {

class ActiveAgentSessionRegistry {
public:
    std::shared_ptr<agent_client::AgentClient> get(std::string_view session_id) const;
    // Registers (or replaces) the session's client; a replaced handle is dropped.
    void set(std::string session_id, std::shared_ptr<agent_client::AgentClient> client);
    // Stops the session's client and forgets the session whatever the stop gave. False when the
    // session was not registered (nothing is stopped); the stop's error when it failed.
    core::Result<bool, agent_client::AgentClientError> release(std::string_view session_id);

    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<agent_client::AgentClient>, std::less<>> sessions_;
};

}  // namespace talvaro::agents
