#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace talvaro::agent_client {

// The session ids one connection has opened (created or resumed). Requests from the agent that
// name any other session are refused, so one member's agent cannot raise requests, or have a
// "for this session" choice remembered, in another member's name. Shared by the connection's
// permission and question tables; thread-safe.
class AcpOpenedSessions {
public:
    void add(std::string session_id)
    {
        std::lock_guard lock(mutex_);
        ids_.insert(std::move(session_id));
    }

    bool contains(std::string_view session_id) const
    {
        std::lock_guard lock(mutex_);
        return ids_.find(session_id) != ids_.end();
    }

private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> ids_;
};

}  // namespace talvaro::agent_client
