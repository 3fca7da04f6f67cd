#pragma once

// A floor assignment: the holder is asked to speak while the others are told who has the floor;
// the holder's reply is then passed to every member.

#include "core/channel.hpp"
#include "discussion/broadcast/detail/floor.hpp"
#include "discussion/delivery_context.hpp"
#include "discussion/detail/discussion_reply_service.hpp"
#include "discussion/discussion_router.hpp"
#include "discussion/discussion_service.hpp"
#include "domain/meeting/meeting.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace talvaro::discussion::detail {

class Floor {
public:
    Floor(std::shared_ptr<DiscussionService> service, DeliveryContext context, std::optional<domain::Meeting> snapshot,
          std::string holder_id);
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;
    // The holder's wait for its turn ends and its reply is closed; the notices stop with their
    // fan-out.
    ~Floor();

    std::optional<RouterReplyItem> next();

private:
    enum class Phase { NotStarted, Reading, Broadcast, Ended };

    std::optional<RouterReplyItem> start();
    // Takes turns between the holder's reply and the notices when both have something.
    std::optional<RouterReplyItem> read();
    void broadcast();

    std::shared_ptr<DiscussionService> service_;
    DeliveryContext context_;
    std::optional<domain::Meeting> snapshot_;
    std::string holder_id_;
    std::optional<domain::MeetingMember> holder_;
    Phase phase_ = Phase::NotStarted;
    std::optional<core::Receiver<RouterReplyItem>> holder_reply_;
    std::optional<broadcast::FloorNotices> notices_;
    bool prefer_holder_ = true;
    std::string reply_text_;
    std::deque<RouterReplyItem> pending_;
    std::stop_source stop_;
    std::shared_ptr<ReplyCloser> holder_closer_ = std::make_shared<ReplyCloser>();
};

}  // namespace talvaro::discussion::detail
