#include "discussion/default_discussion_router.hpp"

#include "core/select.hpp"
#include "core/text.hpp"
#include "discussion/activity/activity_discussion_service.hpp"
#include "discussion/broadcast/floor.hpp"
#include "discussion/broadcast/reply.hpp"
#include "discussion/detail/linked_stop.hpp"
#include "discussion/detail/stream_pump.hpp"
#include "discussion/discussion_diagnostics.hpp"
#include "discussion/discussion_reply_service.hpp"
#include "discussion/reply_filter.hpp"
#include "domain/meeting/discussion_message_prompt.hpp"

#include <nlohmann/json.hpp>

#include <deque>
#include <set>
#include <type_traits>

namespace talvaro::discussion {

using agent_client::AgentClientErrorCode;

namespace {

bool is_ready(const std::optional<domain::Meeting>& meeting)
{
    return meeting && meeting->status == domain::MeetingStatus::Active;
}

RouterReplyItem not_ready()
{
    return std::unexpected(DiscussionError("stream-failure", "meeting-not-ready"));
}

class Round final : public discussion_delivery::RouterReplySource {
public:
    Round(std::shared_ptr<DiscussionService> service, DeliveryContext context, std::optional<domain::Meeting> snapshot,
          std::string message)
        : service_(std::move(service)), context_(std::move(context)), snapshot_(std::move(snapshot)),
          message_(std::move(message))
    {
    }
    Round(const Round&) = delete;
    Round& operator=(const Round&) = delete;
    // Broadcasts still pending stop; the merged replies stop with their stream.
    ~Round() override { stop_.request_stop(); }

    // A stop of `token` ends the round at once, in whichever phase it waits: what runs below it
    // is abandoned when the round is dropped.
    std::optional<RouterReplyItem> next(std::stop_token token) override
    {
        for (;;) {
            if (!pending_.empty()) {
                auto item = std::move(pending_.front());
                pending_.pop_front();
                return item;
            }
            if (token.stop_requested())
                phase_ = Phase::Ended;
            switch (phase_) {
            case Phase::NotStarted:
                if (!is_ready(snapshot_)) {
                    phase_ = Phase::Ended;
                    return not_ready();
                }
                start();
                continue;
            case Phase::HostReplies:
                if (auto item = host_reply(token))
                    return item;
                continue;
            case Phase::Broadcasts: broadcast_next(token); continue;
            case Phase::CancelledInBroadcasts:
                // Written once this source's errors have all been given.
                log("discussion:round:cancelled", {{"phase", "broadcasts"}});
                phase_ = Phase::Ended;
                continue;
            case Phase::Ended: return std::nullopt;
            }
        }
    }

private:
    enum class Phase { NotStarted, HostReplies, Broadcasts, CancelledInBroadcasts, Ended };

    void log(std::string_view event, nlohmann::json fields)
    {
        fields["meetingId"] = snapshot_->id;
        discussion_diagnostics::log(*context_.log, event, std::move(fields));
    }

    void start()
    {
        nlohmann::json ids = nlohmann::json::array();
        for (const auto& member : snapshot_->members)
            ids.push_back(member.id);
        discussion_diagnostics::log(*context_.log, "discussion:round:start",
                                    {{"meetingId", snapshot_->id}, {"memberIds", std::move(ids)}});
        std::vector<MemberDelivery> deliveries;
        for (const auto& member : snapshot_->members) {
            auto prompt = domain::build_discussion_message(*snapshot_, domain::PromptType::HostMessage, "Host", "None",
                                                           message_, &member);
            deliveries.emplace_back(member, service_->send_host_message(member, std::move(prompt)));
        }
        merged_ = discussion_reply_service::open_merged_replies(context_.tasks, std::move(deliveries));
        phase_ = Phase::HostReplies;
    }

    std::optional<RouterReplyItem> host_reply(std::stop_token token)
    {
        auto event = merged_->next(token);
        if (!event) {
            const bool cut_short = merged_->cut_short();
            merged_.reset();
            if (token.stop_requested() || cut_short) {
                // The replies did not all end: nothing is broadcast and the round is not complete.
                phase_ = Phase::Ended;
            } else if (cancelled_) {
                log("discussion:round:cancelled", {{"phase", "host-replies"}});
                phase_ = Phase::Ended;
            } else {
                phase_ = Phase::Broadcasts;
            }
            return std::nullopt;
        }
        return std::visit(
            [this](auto& value) -> std::optional<RouterReplyItem> {
                using Event = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Event, ReplyEventChunk>) {
                    return RouterReplyItem(std::move(value.chunk));
                } else if constexpr (std::is_same_v<Event, ReplyEventReply>) {
                    collected_.emplace_back(std::move(value.member), std::move(value.text));
                    return std::nullopt;
                } else {
                    if (value.error.code() == AgentClientErrorCode::Cancelled)
                        cancelled_ = true;
                    failed_.insert(value.member.id);
                    return RouterReplyItem(
                        std::unexpected(discussion_error(std::move(value.error)).with_member_id(value.member.id)));
                }
            },
            *event);
    }

    void broadcast_next(std::stop_token token)
    {
        if (next_source_ == collected_.size()) {
            log("discussion:round:complete", nlohmann::json::object());
            phase_ = Phase::Ended;
            return;
        }
        const auto& [source, text] = collected_[next_source_++];
        if (core::is_blank(text))
            return;
        detail::LinkedStop stop(token, stop_.get_token());
        auto errors = broadcast::broadcast_reply(context_, *snapshot_, source, text, snapshot_->members, failed_,
                                                 service_, stop.token());
        if (token.stop_requested()) {
            phase_ = Phase::Ended;
            return;
        }
        for (auto& error : errors) {
            if (error.code() == "cancelled")
                cancelled_ = true;
            if (error.member_id())
                failed_.insert(*error.member_id());
            pending_.push_back(std::unexpected(std::move(error)));
        }
        if (cancelled_)
            phase_ = Phase::CancelledInBroadcasts;
    }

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

class Floor {
public:
    Floor(std::shared_ptr<DiscussionService> service, DeliveryContext context, std::optional<domain::Meeting> snapshot,
          std::string holder_id)
        : service_(std::move(service)), context_(std::move(context)), snapshot_(std::move(snapshot)),
          holder_id_(std::move(holder_id))
    {
    }
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;
    // The holder's wait for its turn ends and its reply is closed; the notices stop with their
    // fan-out.
    ~Floor()
    {
        stop_.request_stop();
        holder_closer_->close();
    }

    std::optional<RouterReplyItem> next()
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

private:
    enum class Phase { NotStarted, Reading, Broadcast, Ended };

    std::optional<RouterReplyItem> start()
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
            return RouterReplyItem(std::unexpected(DiscussionError("stream-failure", "Member is unavailable")));
        auto prompt = domain::build_discussion_message(*snapshot_, domain::PromptType::FloorAssignment, "Host", "You",
                                                       "", &*holder_);
        holder_reply_.emplace(
            detail::pump_stream(discussion_reply_service::member_reply(service_, *holder_, std::move(prompt),
                                                                       stop_.get_token(), holder_closer_),
                                *context_.tasks, "disc-holder"));
        notices_.emplace(broadcast::notify_floor(context_, *snapshot_, *holder_, std::move(others), service_));
        phase_ = Phase::Reading;
        return std::nullopt;
    }

    // Takes turns between the holder's reply and the notices when both have something.
    std::optional<RouterReplyItem> read()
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

    void broadcast()
    {
        phase_ = Phase::Ended;
        if (core::is_blank(reply_text_))
            return;
        for (auto& error : broadcast::broadcast_reply(context_, *snapshot_, *holder_, reply_text_, snapshot_->members,
                                                      {}, service_, stop_.get_token()))
            pending_.push_back(std::unexpected(std::move(error)));
    }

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

RouterReplyStream stream_of(std::unique_ptr<Round> state)
{
    return RouterReplyStream::from_function([state = std::move(state)]() { return state->next({}); });
}

RouterReplyStream stream_of(std::unique_ptr<Floor> state)
{
    return RouterReplyStream::from_function([state = std::move(state)]() { return state->next(); });
}

}  // namespace

DefaultDiscussionRouter::DefaultDiscussionRouter(std::shared_ptr<DiscussionService> service,
                                                 std::shared_ptr<domain::MeetingCache> meetings,
                                                 DeliveryContext context)
    : service_(std::move(service)), meetings_(std::move(meetings)), context_(std::move(context))
{
}

RouterReplyStream DefaultDiscussionRouter::send_message(domain::MeetingMember member, std::string message)
{
    return discussion_reply_service::member_reply(service_, std::move(member), std::move(message));
}

RouterReplyStream DefaultDiscussionRouter::message_to_all(std::string_view meeting_id, std::string message)
{
    return stream_of(std::make_unique<Round>(service_, context_, get_meeting(meeting_id), std::move(message)));
}

RouterReplyStream DefaultDiscussionRouter::floor_assignment(std::string_view meeting_id,
                                                            const domain::MeetingMember& member)
{
    return stream_of(std::make_unique<Floor>(service_, context_, get_meeting(meeting_id), member.id));
}

std::pair<DefaultDiscussionRouter, ActivityStreamReceiver>
DefaultDiscussionRouter::activity_scope(std::string response_id, std::size_t count) const
{
    auto [scope, activity] = ActivityScope::create(count);
    auto scoped = *this;
    scoped.service_ =
        std::make_shared<ActivityDiscussionService>(std::move(response_id), std::move(scope), service_, context_.tasks);
    return {std::move(scoped), std::move(activity)};
}

RouterActivityDelivery DefaultDiscussionRouter::send_message_with_activity(domain::MeetingMember member,
                                                                           std::string message, std::string response_id)
{
    auto [scoped, activity] = activity_scope(std::move(response_id), 1);
    // Read by the delivery task itself, so that dropping both streams stops it at once.
    auto reply = discussion_reply_service::member_reply_source(scoped.service_, std::move(member), std::move(message));
    return discussion_delivery::start(context_, std::move(reply), std::move(activity));
}

RouterActivityDelivery DefaultDiscussionRouter::message_to_all_with_activity(std::string_view meeting_id,
                                                                             std::string message,
                                                                             std::string response_id)
{
    auto meeting = get_meeting(meeting_id);
    const std::size_t count = is_ready(meeting) ? meeting->members.size() : 0;
    auto [scoped, activity] = activity_scope(std::move(response_id), count);
    std::vector<domain::Meeting> seen;
    if (meeting)
        seen.push_back(std::move(*meeting));
    scoped.meetings_ = activity_scope::meeting_snapshot(seen);
    std::unique_ptr<discussion_delivery::RouterReplySource> round =
        std::make_unique<Round>(scoped.service_, scoped.context_, scoped.get_meeting(meeting_id), std::move(message));
    return discussion_delivery::start(context_, std::move(round), std::move(activity));
}

core::Result<void, DiscussionError> DefaultDiscussionRouter::interrupt(const domain::MeetingMember& member)
{
    auto done = service_->interrupt(member);
    if (!done)
        return std::unexpected(discussion_error(std::move(done.error())));
    return {};
}

std::optional<domain::Meeting> DefaultDiscussionRouter::get_meeting(std::string_view meeting_id)
{
    return meetings_->get(meeting_id);
}

}  // namespace talvaro::discussion
