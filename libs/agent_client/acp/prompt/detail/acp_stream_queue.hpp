#pragma once

// Routes the "session/update" notifications of each session to its running prompt: reply text
// is cut into chunks with paragraph breaks between agent messages, activity is queued for the
// prompt's activity task.

#include "agent_client/acp/detail/session_update.hpp"
#include "agent_client/acp/json_rpc/connection_settings.hpp"
#include "agent_client/acp/prompt/detail/activity_updates.hpp"
#include "agent_client/agent_client.hpp"
#include "core/select.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agent_client {

// The message chunk of one update ("agent_message_chunk" only): its session id ("undefined"
// without one) and its text (empty when "/content/text" is no string).
struct MessageChunk {
    std::string session_id;
    std::string text;
};
std::optional<MessageChunk> chunk_from_update(const nlohmann::json& params);

// One open prompt stream. Every member is guarded by its own lock, the entry lock.
class StreamUpdates {
public:
    // `params` of one "session/update" notification; a reader waiting for reply text hears of
    // it at once.
    void receive(const nlohmann::json& params);
    // As receive(), but a waiting reader hears of the text only at announce(), so that a batch of
    // updates costs one wake-up. True when announce() is owed (the first text not yet announced).
    bool receive_quietly(const SessionUpdate& update);
    // Wakes the readers for the text queued since the last announcement.
    void announce();

    std::vector<ReplyChunkFromAgent> take_reply();
    // Swaps the queued chunks into `taken` (which should be empty), so that the two vectors'
    // room is reused from batch to batch.
    void take_reply(std::vector<ReplyChunkFromAgent>& taken);
    std::vector<ActivityChunkFromAgent> take_activity();
    void stop_activity();
    // The reply's reader let go: what is queued goes, and text from now on is kept nowhere but
    // still counts for has_text().
    void drop_reply();
    // Whether the agent has sent reply text on this stream, read or not.
    bool has_text() const;

    // Selectable: ready while announced reply chunks wait, so a reader wakes once per batch and
    // takes it whole.
    bool select_ready() const;
    void select_attach(core::detail::Notifier& notifier) const;
    void select_detach(core::detail::Notifier& notifier) const;

private:
    // Under the entry lock; true when text was queued.
    bool collect(const SessionUpdate& update);
    void queue_text(std::string text, const nlohmann::json& update);

    mutable std::mutex mutex_;
    std::vector<ReplyChunkFromAgent> reply_queue_;
    bool unannounced_ = false;  // text was queued into an empty queue since the last announce()
    ActivityUpdates activity_;
    std::optional<std::string> last_message_id_;
    unsigned trailing_newlines_ = 0;
    bool has_text_ = false;
    bool tool_call_since_text_ = false;
    bool reply_dropped_ = false;
    mutable core::detail::ObserverList readers_;
};

// Cloned freely; clones share the map. At most one stream per session is open.
class AcpStreamQueue {
public:
    explicit AcpStreamQueue(std::chrono::milliseconds interval = kStreamInterval);

    // A fresh stream for the session, replacing one that was open (its holder receives nothing more).
    std::shared_ptr<StreamUpdates> open(const std::string& session_id) const;
    void receive_update(const nlohmann::json& params) const;
    // The router's form of receive_update(): readers hear of the text at announce_updates(), once
    // per batch of lines.
    void receive_update_quietly(const SessionUpdate& update) const;
    void announce_updates() const;
    std::shared_ptr<StreamUpdates> state(std::string_view session_id) const;
    void close(std::string_view session_id) const;
    // Closes only when `stream` is still the one open for the session.
    void close(std::string_view session_id, const std::shared_ptr<StreamUpdates>& stream) const;
    std::vector<ActivityChunkFromAgent> flush_activity(std::string_view session_id) const;
    void stop_activity(std::string_view session_id) const;

    std::chrono::milliseconds interval() const noexcept { return interval_; }

private:
    struct State {
        std::mutex mutex;  // the map lock, taken before an entry lock
        std::map<std::string, std::shared_ptr<StreamUpdates>, std::less<>> streams;
        // Streams owed an announcement; cleared (keeping its room) by announce_updates().
        std::vector<std::shared_ptr<StreamUpdates>> unannounced;
    };
    std::shared_ptr<State> state_;
    std::chrono::milliseconds interval_;
};

}  // namespace talvaro::agent_client
