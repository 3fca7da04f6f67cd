#pragma once

// A floor assignment: the holder is asked to speak while the others are told who has the floor;
// the holder's reply is then passed to every member.

#include "core/channel.hpp"
#include "discussion/broadcast/detail/floor.hpp"
#include "discussion/delivery_context.hpp"
#include "discussion/detail/discussion_reply_service.hpp"
#include "discussion/detail/reply_filter.hpp"
#include "discussion/discussion_router.hpp"
#include "discussion/discussion_service.hpp"
#include "domain/meeting/meeting.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace talvaro::discussion::detail {

class Floor {
public:
    Floor(std::shared_ptr<DiscussionService> service, DeliveryContext context, std::optional<domain::Meeting> snapshot,
          std::string holder_id);
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;
    // The holder's wait for its turn ends and its reply is dropped; the notices stop with their
    // fan-out.
    ~Floor();

    std::optional<RouterReplyItem> next();

private:
    enum class Phase { NotStarted, Reading, Broadcast, Ended };

    std::optional<RouterReplyItem> start();
    // Takes turns between the holder's reply and the notices when both have something.
    std::optional<RouterReplyItem> read();
    bool holder_reading() const { return holder_turn_ || holder_reply_ || !holder_ready_.empty(); }
    // One read of the holder's turn or reply, waiting only when `wait`; its filtered items are
    // queued in holder_ready_ (a read may give none).
    void read_holder(bool wait);
    void holder_item(agent_client::ReplyItem item);
    void flush_held();
    void broadcast();

    std::shared_ptr<DiscussionService> service_;
    DeliveryContext context_;
    std::optional<domain::Meeting> snapshot_;
    std::string holder_id_;
    std::optional<domain::MeetingMember> holder_;
    Phase phase_ = Phase::NotStarted;
    using Turn = core::Result<ReplyReceiver, agent_client::AgentClientError>;
    // The holder's turn is waited for on a task, so that the notices are read meanwhile; the reply
    // is then read here, with the notices, with nothing reading ahead of it.
    std::optional<core::Receiver<Turn>> holder_turn_;
    std::optional<ReplyReceiver> holder_reply_;
    ReplyFilter filter_;
    PendingOutput pending_output_;
    std::deque<RouterReplyItem> holder_ready_;
    std::vector<agent_client::ReplyItem> batch_;  // kept for its room
    std::optional<broadcast::FloorNotices> notices_;
    bool prefer_holder_ = true;
    std::string reply_text_;
    std::deque<RouterReplyItem> pending_;
    std::stop_source stop_;
};

}  // namespace talvaro::discussion::detail
