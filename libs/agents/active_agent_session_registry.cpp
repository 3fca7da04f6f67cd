/*
 * Maps session ids to shared client handles under one mutex, which is not held while a client is
 * being stopped.
 */
#include "agents/active_agent_session_registry.hpp"

namespace talvaro::agents {

std::shared_ptr<agent_client::AgentClient> ActiveAgentSessionRegistry::get(std::string_view session_id) const
{
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(session_id);
    return found == sessions_.end() ? nullptr : found->second;
}

void ActiveAgentSessionRegistry::set(std::string session_id, std::shared_ptr<agent_client::AgentClient> client)
{
    // Declared outside the inner block so that a last reference is dropped after unlocking; the
    // old client's destructor then cannot hold up other callers.
    std::shared_ptr<agent_client::AgentClient> replaced;
    {
        std::lock_guard lock(mutex_);
        auto& slot = sessions_[std::move(session_id)];
        replaced = std::exchange(slot, std::move(client));
    }
}

core::Result<bool, agent_client::AgentClientError> ActiveAgentSessionRegistry::release(std::string_view session_id)
{
    auto client = get(session_id);
    if (!client)
        return false;
    // The handle from get() keeps the client alive through this unlocked call, so other sessions
    // stay reachable meanwhile.
    auto stopped = client->stop();
    {
        std::lock_guard lock(mutex_);
        auto found = sessions_.find(session_id);
        if (found != sessions_.end())
            sessions_.erase(found);
    }
    if (!stopped)
        return std::unexpected(std::move(stopped.error()));
    return true;
}

std::size_t ActiveAgentSessionRegistry::size() const
{
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

}  // namespace talvaro::agents
