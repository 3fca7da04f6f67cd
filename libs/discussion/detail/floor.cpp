#include "discussion/detail/floor.hpp"

#include "core/select.hpp"
#include "core/text.hpp"
#include "discussion/broadcast/detail/reply.hpp"
#include "discussion/detail/meeting_checks.hpp"
#include "discussion/detail/stream_pump.hpp"
#include "domain/meeting/discussion_message_prompt.hpp"

namespace talvaro::discussion::detail {

Floor::Floor(std::shared_ptr<DiscussionService> service, DeliveryContext context,
             std::optional<domain::Meeting> snapshot, std::string holder_id)
    : service_(std::move(service)), context_(std::move(context)), snapshot_(std::move(snapshot)),
      holder_id_(std::move(holder_id))
{
}

Floor::~Floor()
{
    stop_.request_stop();
    holder_closer_->close();
}

std::optional<RouterReplyItem> Floor::next()
{
    for (;;) {
        if (!pending_.empty()) {
            auto item = std::move(pending_.front());
            pending_.pop_front();
            return item;
        }
        switch (phase_) {
        case Phase::NotStarted:
            if (auto refused = start())
                return refused;
            continue;
        case Phase::Reading:
            if (auto item = read())
                return item;
            continue;
        case Phase::Broadcast: broadcast(); continue;
        case Phase::Ended: return std::nullopt;
        }
    }
}

std::optional<RouterReplyItem> Floor::start()
{
    phase_ = Phase::Ended;
    if (!is_ready(snapshot_))
        return not_ready();
    std::vector<domain::MeetingMember> others;
    for (const auto& member : snapshot_->members) {
        if (!holder_ && member.id == holder_id_)
            holder_ = member;
        else
            others.push_back(member);
    }
    if (!holder_)
        return RouterReplyItem(
            std::unexpected(DiscussionError(DiscussionErrorCode::StreamFailure, "Member is unavailable")));
    auto prompt =
        domain::build_discussion_message(*snapshot_, domain::PromptType::FloorAssignment, "Host", "You", "", &*holder_);
    holder_reply_.emplace(pump_stream(discussion_reply_service::member_reply(service_, *holder_, std::move(prompt),
                                                                             stop_.get_token(), holder_closer_),
                                      *context_.tasks, "disc-holder"));
    notices_.emplace(broadcast::notify_floor(context_, *snapshot_, *holder_, std::move(others), service_));
    phase_ = Phase::Reading;
    return std::nullopt;
}

std::optional<RouterReplyItem> Floor::read()
{
    if (!holder_reply_ && !notices_) {
        phase_ = Phase::Broadcast;
        return std::nullopt;
    }
    bool take_holder = holder_reply_.has_value();
    if (holder_reply_ && notices_) {
        auto& results = notices_->results();
        auto first = prefer_holder_ ? core::select_first(std::stop_token{}, *holder_reply_, results)
                                    : core::select_first(std::stop_token{}, results, *holder_reply_);
        take_holder = first && ((*first == 0) == prefer_holder_);
        prefer_holder_ = !take_holder;
    }
    if (!take_holder) {
        auto notice = notices_->results().recv(std::stop_token{});
        if (!notice)
            notices_.reset();  // every notice has been taken
        return std::nullopt;
    }
    auto item = holder_reply_->recv(std::stop_token{});
    if (!item) {
        holder_reply_.reset();
        return std::nullopt;
    }
    if (!*item) {
        // The notices still running are dropped.
        holder_reply_.reset();
        notices_.reset();
        phase_ = Phase::Ended;
        return std::move(*item);
    }
    reply_text_.append((*item)->delta);
    return std::move(*item);
}

void Floor::broadcast()
{
    phase_ = Phase::Ended;
    if (core::is_blank(reply_text_))
        return;
    for (auto& error : broadcast::broadcast_reply(context_, *snapshot_, *holder_, reply_text_, snapshot_->members, {},
                                                  service_, stop_.get_token()))
        pending_.push_back(std::unexpected(std::move(error)));
}

}  // namespace talvaro::discussion::detail
