#pragma once

// A round: the Host's message to every member, their replies merged as they come, then each
// non-blank reply passed to the other members.

#include "discussion/delivery_context.hpp"
#include "discussion/detail/discussion_reply_service.hpp"
#include "discussion/discussion_delivery.hpp"
#include "discussion/discussion_router.hpp"
#include "discussion/discussion_service.hpp"
#include "domain/meeting/meeting.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvaro::discussion::detail {

class Round final : public discussion_delivery::RouterReplySource {
public:
    Round(std::shared_ptr<DiscussionService> service, DeliveryContext context, std::optional<domain::Meeting> snapshot,
          std::string message);
    Round(const Round&) = delete;
    Round& operator=(const Round&) = delete;
    // Broadcasts still pending stop; the merged replies stop with their stream.
    ~Round() override;

    // A stop of `token` ends the round at once, in whichever phase it waits: what runs below it
    // is abandoned when the round is dropped.
    std::optional<RouterReplyItem> next(std::stop_token token) override;
    // The next item and every further one already taken from the members, without a wait.
    bool next_batch(std::vector<RouterReplyItem>& out, std::stop_token token) override;

private:
    enum class Phase { NotStarted, HostReplies, Broadcasts, CancelledInBroadcasts, Ended };

    void log(std::string_view event, nlohmann::json fields);
    void start();
    std::optional<RouterReplyItem> host_reply(std::stop_token token);
    void broadcast_next(std::stop_token token);
    // next() would give an item at once.
    bool item_at_hand() const;
    // The members' replies are being read and nothing else is due first.
    bool streaming_replies() const;

    std::shared_ptr<DiscussionService> service_;
    DeliveryContext context_;
    std::optional<domain::Meeting> snapshot_;
    std::string message_;
    Phase phase_ = Phase::NotStarted;
    std::unique_ptr<MergedReplies> merged_;
    std::vector<std::pair<domain::MeetingMember, std::string>> collected_;
    std::set<std::string> failed_;
    bool cancelled_ = false;
    std::size_t next_source_ = 0;
    std::deque<RouterReplyItem> pending_;
    std::stop_source stop_;
};

}  // namespace talvaro::discussion::detail
