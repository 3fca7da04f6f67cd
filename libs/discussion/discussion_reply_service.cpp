/*
 * Gives the replies of members as streams, either one member's reply read in the caller's own call
 * or several merged through one channel. A single reply is sent when its first item is asked for,
 * and its receiver is shared so that another thread can close it and wake a waiting read. The
 * merge reads each accepted delivery on a task of its own, tags the updates with the member's
 * index, and gives the gathered texts once all of those members have ended.
 */
#include "discussion/discussion_reply_service.hpp"

#include "core/channel.hpp"
#include "discussion/detail/detached_task.hpp"
#include "discussion/detail/linked_stop.hpp"
#include "discussion/queued_delivery.hpp"
#include "discussion/reply_filter.hpp"

#include <cstddef>
#include <deque>
#include <optional>

namespace talvaro::discussion {

void ReplyCloser::close()
{
    // A share of the reply is taken under the lock and closed after it, so the mutex is not held
    // while the receiver closes.
    std::shared_ptr<ReplyReceiver> reply;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        reply = reply_;
    }
    if (reply)
        reply->close();
}

void ReplyCloser::attach(std::shared_ptr<ReplyReceiver> reply)
{
    // close() may come before there is a reply. Each side writes its own half and reads the
    // other's under one lock, so whichever comes second sees the first and closes the reply.
    bool closed = false;
    {
        std::lock_guard lock(mutex_);
        closed = closed_;
        reply_ = reply;
    }
    if (closed)
        reply->close();
}

}  // namespace talvaro::discussion

namespace talvaro::discussion::discussion_reply_service {

using agent_client::AgentClientError;

namespace {

// One member's reply as a state machine: not sent, being read, ended. The message is moved out by
// the send, so a failed send ends the state rather than being tried again.
struct MemberReplyState {
    std::shared_ptr<DiscussionService> service;
    domain::MeetingMember member;
    std::string message;
    // Linked into the wait for the send only; a read of the open reply is ended by the closer or
    // by the `stop` given to next().
    std::stop_token token;
    std::shared_ptr<ReplyCloser> closer;
    std::shared_ptr<ReplyReceiver> raw;
    std::optional<agent_client::ReplyStream> reply;
    bool ended = false;

    std::optional<RouterReplyItem> next(std::stop_token stop = {})
    {
        if (ended)
            return std::nullopt;
        if (!reply) {
            detail::LinkedStop waiting(token, stop);
            // The operation rather than the plain message, so that the reply can be closed.
            auto sent = service->send_message_operation(member, std::move(message), waiting.token());
            if (!sent) {
                ended = true;
                // Once the reader has asked to stop, a failed send is a plain end; otherwise the
                // failure, even one caused by `token`, is given as the last item.
                if (stop.stop_requested())
                    return std::nullopt;
                return RouterReplyItem(std::unexpected(discussion_error(std::move(sent.error()))));
            }
            {
                // Nobody watches this reply's activity: dropping the reply abandons the delivery.
                auto unwatched = std::move(sent->activity);
            }
            raw = std::make_shared<ReplyReceiver>(std::move(sent->reply));
            if (closer)
                closer->attach(raw);
            reply.emplace(filter_reply(agent_client::ReplyStream::from_function(
                [raw = raw]() -> std::optional<agent_client::ReplyItem> { return raw->recv(); })));
        }
        // A stop closes the reply, so that a read waiting on a silent agent returns.
        std::optional<std::stop_callback<ReplyCloseRequest>> close_on_stop;
        // If `stop` has already come, the callback runs right here and the read below finds a
        // closed reply. The plain pointer holds because `raw` outlives the callback, which goes
        // when next() returns.
        if (stop.stop_possible())
            close_on_stop.emplace(stop, ReplyCloseRequest{raw.get()});
        auto item = reply->next();
        // An item that arrives together with the stop is dropped.
        if (!item || stop.stop_requested()) {
            finish();
            return std::nullopt;
        }
        if (!*item) {
            finish();
            return RouterReplyItem(std::unexpected(discussion_error(std::move(item->error()))));
        }
        return RouterReplyItem(discussion_chunk(member, std::move(**item)));
    }

    // Leaves `raw` in place, since the close callback in next() may still point at it.
    void finish()
    {
        ended = true;
        reply.reset();
    }

    struct ReplyCloseRequest {
        ReplyReceiver* reply;
        void operator()() const noexcept { reply->close(); }
    };
};

struct MemberReplySource final : discussion_delivery::RouterReplySource {
    explicit MemberReplySource(MemberReplyState s) : state(std::move(s)) {}
    std::optional<RouterReplyItem> next(std::stop_token token) override { return state.next(std::move(token)); }
    MemberReplyState state;
};

// One member's update, or (no update) the end of that member's updates.
struct TaggedUpdate {
    std::size_t index;
    std::optional<ReplyUpdate> update;
};

// Opens the deliveries at the first next(), not at construction. All fields but the tasks'
// captures belong to the reading thread; the tasks reach it through the channel alone.
class MergeState final : public MergedReplies {
public:
    MergeState(std::shared_ptr<core::TaskRunner> tasks, std::vector<MemberDelivery> deliveries)
        : tasks_(std::move(tasks)), deliveries_(std::move(deliveries))
    {
    }
    ~MergeState() override
    {
        // Both steps are needed: the stop keeps a task from starting another read, and the close
        // wakes one that is already waiting in a read.
        stop_.request_stop();
        for (auto& reply : replies_)
            reply->close();
    }

    std::optional<ReplyEvent> next(std::stop_token token) override
    {
        if (!opened_)
            open();
        for (;;) {
            if (!ready_.empty()) {
                auto event = std::move(ready_.front());
                ready_.pop_front();
                return event;
            }
            if (!updates_)
                return std::nullopt;
            auto tagged = updates_->recv(token);
            if (!tagged) {
                // `updates_` stays after a stop, so a later call can go on from the same place.
                if (tagged.error() == core::RecvError::Stopped)
                    return std::nullopt;
                updates_.reset();
                // A task that was refused or stopped leaves without sending its end. With three
                // members read and two ends counted, a text may be incomplete, so none is given as
                // a reply.
                if (ended_ < reading_) {
                    cut_short_ = true;
                    return std::nullopt;
                }
                // In the members' order, so one meeting always gives the same order.
                for (std::size_t i = 0; i < members_.size(); ++i)
                    if (texts_[i])
                        ready_.push_back(ReplyEventReply{members_[i], std::move(*texts_[i])});
                // Back to the top: the replies go out one per call, and once they are gone the
                // missing `updates_` ends the stream.
                continue;
            }
            if (tagged->update)
                return event_of(tagged->index, std::move(*tagged->update));
            ++ended_;
        }
    }

    bool cut_short() const override { return cut_short_; }

private:
    void open()
    {
        opened_ = true;
        // Each task copies the sender, and this one goes when open() returns, so the channel ends
        // with the last task. Were a sender kept in the object, next() would wait forever.
        auto [sender, receiver] = core::channel<TaggedUpdate>(64);
        for (auto& [member, result] : deliveries_) {
            // Refused members take an index too, which keeps `members_` and `texts_` in step: if
            // the first of two is refused, the second has index 1 while `reading_` is 1.
            const std::size_t index = members_.size();
            members_.push_back(member);
            texts_.emplace_back();
            if (!result) {
                ready_.push_back(ReplyEventFailure{member, std::move(result.error())});
                continue;
            }
            if (result->queued)
                ready_.push_back(ReplyEventChunk{delivery_chunk(member, MessageDeliveryStatus::Queued)});
            std::shared_ptr<ReplyReceiver> reply;
            auto stream = queued_delivery::reply_updates(std::move(*result), reply);
            replies_.push_back(std::move(reply));
            // Counted before the spawn, so a task the runner refuses shows up as a missing end.
            ++reading_;
            detail::spawn_detached(
                *tasks_, "disc-merge",
                [stream = std::move(stream), sender, index, own = stop_.get_token()](std::stop_token token) mutable {
                    for (;;) {
                        if (token.stop_requested() || own.stop_requested())
                            return;
                        auto update = stream.next();
                        // The empty update is sent as well, because next() counts it as this
                        // member's end.
                        const bool end = !update.has_value();
                        if (!sender.send(TaggedUpdate{index, std::move(update)}, token) || end)
                            return;
                    }
                });
        }
        deliveries_.clear();
        updates_.emplace(std::move(receiver));
    }

    ReplyEvent event_of(std::size_t index, ReplyUpdate update)
    {
        const auto& member = members_[index];
        // Text gathered before the failure is kept, so such a member can still give a reply event
        // at the end.
        if (!update)
            return ReplyEventFailure{member, std::move(update.error())};
        if (!update->has_value())
            return ReplyEventChunk{delivery_chunk(member, MessageDeliveryStatus::Delivering)};
        auto& text = texts_[index];
        // Created even for an empty delta: a member with only empty chunks gives an empty reply,
        // one without chunks gives none.
        if (!text)
            text.emplace();
        // Has to come before the chunk is moved away below.
        text->append((*update)->delta);
        return ReplyEventChunk{discussion_chunk(member, std::move(**update))};
    }

    std::shared_ptr<core::TaskRunner> tasks_;
    std::vector<MemberDelivery> deliveries_;
    bool opened_ = false;
    std::deque<ReplyEvent> ready_;
    std::optional<core::Receiver<TaggedUpdate>> updates_;
    std::vector<domain::MeetingMember> members_;
    std::vector<std::optional<std::string>> texts_;  // by member index, created at the first chunk
    std::vector<std::shared_ptr<ReplyReceiver>> replies_;  // closed when the merged stream goes
    std::size_t reading_ = 0;  // members whose updates are read
    std::size_t ended_ = 0;  // of them, those whose end has come
    bool cut_short_ = false;
    std::stop_source stop_;
};

}  // namespace

// Nothing is sent until the stream is first read. The reads carry no stop of their own, so a
// silent agent is left through `closer`.
RouterReplyStream member_reply(std::shared_ptr<DiscussionService> service, domain::MeetingMember member,
                               std::string message, std::stop_token token, std::shared_ptr<ReplyCloser> closer)
{
    auto state = std::make_unique<MemberReplyState>(MemberReplyState{std::move(service), std::move(member),
                                                                     std::move(message), std::move(token),
                                                                     std::move(closer), nullptr, std::nullopt, false});
    return RouterReplyStream::from_function([state = std::move(state)]() { return state->next(); });
}

std::unique_ptr<discussion_delivery::RouterReplySource>
member_reply_source(std::shared_ptr<DiscussionService> service, domain::MeetingMember member, std::string message)
{
    // Neither token nor closer is needed here, as the stop comes with each next().
    return std::make_unique<MemberReplySource>(MemberReplyState{
        std::move(service), std::move(member), std::move(message), {}, nullptr, nullptr, std::nullopt, false});
}

ReplyEventStream merge_replies(std::shared_ptr<core::TaskRunner> tasks, std::vector<MemberDelivery> deliveries)
{
    // The empty token means a read cannot be stopped, and this stream does not show cut_short(); a
    // caller that needs either uses open_merged_replies.
    return ReplyEventStream::from_function(
        [state = open_merged_replies(std::move(tasks), std::move(deliveries))]() { return state->next({}); });
}

std::unique_ptr<MergedReplies> open_merged_replies(std::shared_ptr<core::TaskRunner> tasks,
                                                   std::vector<MemberDelivery> deliveries)
{
    return std::make_unique<MergeState>(std::move(tasks), std::move(deliveries));
}

}  // namespace talvaro::discussion::discussion_reply_service
