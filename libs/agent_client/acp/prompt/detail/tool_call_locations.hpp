#pragma once

// The last "locations" each running tool call reported, so that a permission request for that
// tool call can name the files it touches even when the agent's request leaves them out.

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace talvaro::agent_client {

class ToolCallLocations {
public:
    // `params` of one "session/update" notification.
    void record(const nlohmann::json& params);
    // Run on every decoded incoming message before it is read: completes a
    // "session/request_permission" tool call that has no locations.
    void complete_permission(nlohmann::json& message) const;

    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, nlohmann::json> locations_;
};

}  // namespace talvaro::agent_client
