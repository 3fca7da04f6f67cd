#pragma once

// The last "locations" each running tool call reported, so that a permission request for that
// tool call can name the files it touches even when the agent's request leaves them out.

#include "agent_client/acp/detail/session_update.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace talvaro::agent_client {

class ToolCallLocations {
public:
    // `params` of one "session/update" notification.
    void record(const nlohmann::json& params);
    void record(const SessionUpdate& update);
    // Run on every decoded incoming message before it is read: completes a
    // "session/request_permission" tool call that has no locations.
    void complete_permission(nlohmann::json& message) const;

    std::size_t size() const;

private:
    // (session id, tool call id), ordered as texts; looked up by views of the message's own
    // texts, so that only a new entry copies them.
    using Key = std::pair<std::string, std::string>;
    using KeyView = std::pair<std::string_view, std::string_view>;
    struct KeyLess {
        using is_transparent = void;
        static KeyView view(const Key& key) noexcept { return {key.first, key.second}; }
        static KeyView view(const KeyView& key) noexcept { return key; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const noexcept
        {
            return view(a) < view(b);
        }
    };

    mutable std::mutex mutex_;
    std::map<Key, nlohmann::json, KeyLess> locations_;
    // The map's size, so that a message meets no look-up while nothing is recorded.
    std::atomic<std::size_t> count_{0};
};

}  // namespace talvaro::agent_client
