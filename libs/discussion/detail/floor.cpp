/*
 * Gives the floor holder's filtered reply item by item, and afterwards passes its whole text on to
 * the meeting. The caller's thread drives a phase machine through next(): start() sends the holder
 * its prompt on a detached task and starts the notices to the other members, read() takes from
 * both by turns, and broadcast() runs once both are used up. The holder's items wait in
 * holder_ready_, while broadcast errors wait in pending_. A refusal or a holder failure ends the
 * sequence without a broadcast.
 */
#include "discussion/detail/floor.hpp"

#include "core/select.hpp"
#include "core/text.hpp"
#include "discussion/broadcast/detail/reply.hpp"
#include "discussion/detail/detached_task.hpp"
#include "discussion/detail/linked_stop.hpp"
#include "discussion/detail/meeting_checks.hpp"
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
    // Reaches the holder's task and a running broadcast through their tokens, without waiting for
    // them. The task owns copies of what it uses, so it may outlive this object.
    stop_.request_stop();
}

std::optional<RouterReplyItem> Floor::next()
{
    for (;;) {
        // Checked before the phase, because broadcast() queues its errors after it has already set
        // Ended.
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
    // Set first so that each early return below is final: the refusal is given once and the
    // following next() gives nothing.
    phase_ = Phase::Ended;
    if (!is_ready(snapshot_))
        return not_ready();
    std::vector<domain::MeetingMember> others;
    for (const auto& member : snapshot_->members) {
        // Only the first match takes the floor. With holder id b and members a, b, b, the second b
        // goes to the others along with a.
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
    // The task sends at most one turn. If it ends without sending, its sender goes with it and the
    // closed channel tells read_holder() that no reply is coming.
    auto [turn_sender, turn_receiver] = core::channel<Turn>(1);
    holder_turn_.emplace(std::move(turn_receiver));
    spawn_detached(*context_.tasks, "disc-holder",
                   [service = service_, holder = *holder_, prompt = std::move(prompt), floor_stop = stop_.get_token(),
                    sender = std::move(turn_sender)](std::stop_token token) mutable {
                       LinkedStop waiting(floor_stop, token);
                       // The operation rather than the plain message, so that dropping the reply
                       // abandons the delivery.
                       auto sent = service->send_message_operation(holder, std::move(prompt), waiting.token());
                       if (!sent) {
                           // A send that failed because of a stop is left silent, so it ends the
                           // reply without an error item.
                           if (!waiting.token().stop_requested())
                               (void)sender.send(Turn(std::unexpected(std::move(sent.error()))));
                           return;
                       }
                       // Nobody watches this reply's activity.
                       auto unwatched = std::move(sent->activity);
                       (void)sender.send(Turn(std::move(sent->reply)));
                   });
    notices_.emplace(broadcast::notify_floor(context_, *snapshot_, *holder_, std::move(others), service_));
    phase_ = Phase::Reading;
    return std::nullopt;
}

std::optional<RouterReplyItem> Floor::read()
{
    if (!holder_reading() && !notices_) {
        phase_ = Phase::Broadcast;
        return std::nullopt;
    }
    // With both sides open neither may be waited on alone, or a slow holder would hold up the
    // notices and the reverse.
    const bool contested = holder_reading() && notices_.has_value();
    bool take_holder = holder_reading();
    if (contested) {
        auto& results = notices_->results();
        // Items already read need no wait, so a notice goes first only when it is due and ready
        // now.
        if (!holder_ready_.empty()) {
            take_holder = prefer_holder_ || !results.select_ready();
        } else {
            const auto wait_first = [&](const auto& holder) {
                return prefer_holder_ ? core::select_first(std::stop_token{}, holder, results)
                                      : core::select_first(std::stop_token{}, results, holder);
            };
            const auto first = holder_turn_ ? wait_first(*holder_turn_) : wait_first(*holder_reply_);
            // The index follows the argument order, which prefer_holder_ swaps. Preferring the
            // holder, index 0 is the holder; otherwise the holder is index 1, and 1 == 0 is false,
            // which matches the false preference.
            take_holder = first && ((*first == 0) == prefer_holder_);
        }
    }
    if (!take_holder) {
        if (contested)
            prefer_holder_ = true;
        // A notice's result gives the caller no item; taking it only moves the round on.
        auto notice = notices_->results().recv(std::stop_token{});
        if (!notice)
            notices_.reset();  // every notice has been taken
        return std::nullopt;
    }
    if (holder_ready_.empty())
        read_holder(!contested);
    if (holder_ready_.empty())
        return std::nullopt;  // nothing to give yet (the turn was taken, or the filter holds the text)
    // The preference passes to the notices only once an item is really given, so taking the turn
    // or text held by the filter does not use it up.
    if (contested)
        prefer_holder_ = false;
    auto item = std::move(holder_ready_.front());
    holder_ready_.pop_front();
    // Ended rather than Broadcast, so a reply that broke off is never passed on in part.
    if (!item) {
        // The notices still running are dropped.
        holder_ready_.clear();
        holder_turn_.reset();
        holder_reply_.reset();
        notices_.reset();
        phase_ = Phase::Ended;
        return item;
    }
    reply_text_.append(item->delta);
    return item;
}

void Floor::read_holder(bool wait)
{
    // The turn comes before any reply item. Taking it only opens the reply channel, which a later
    // call reads.
    if (holder_turn_) {
        std::optional<Turn> turn;
        if (wait) {
            turn = holder_turn_->recv();
        } else if (auto taken = holder_turn_->try_recv()) {
            // An empty channel keeps holder_turn_ for another try, while a closed one falls
            // through with no turn set.
            turn.emplace(std::move(*taken));
        } else if (taken.error() == core::RecvError::Empty) {
            return;
        }
        holder_turn_.reset();
        if (!turn)
            return;  // no turn: the holder's reply has ended before it began
        if (!*turn) {
            holder_ready_.push_back(RouterReplyItem(std::unexpected(discussion_error(std::move(turn->error())))));
            return;
        }
        holder_reply_.emplace(std::move(**turn));
        return;
    }
    // One read: every item the reply's channel holds now, none that comes later.
    batch_.clear();
    if (wait) {
        if (!holder_reply_->recv_batch(batch_)) {
            flush_held();
            holder_reply_.reset();
            return;
        }
    } else if (holder_reply_->drain_into(batch_) == 0) {
        // A drain of zero does not tell an empty channel from a closed one, so this asks again. It
        // may also catch an item that arrived in between.
        auto item = holder_reply_->try_recv();
        if (!item) {
            if (item.error() == core::RecvError::Empty)
                return;
            flush_held();
            holder_reply_.reset();
            return;
        }
        batch_.push_back(std::move(*item));
    }
    for (auto& item : batch_) {
        holder_item(std::move(item));
        // holder_item() drops the reply on a failure, and whatever follows in the batch is
        // ignored.
        if (!holder_reply_)
            break;
    }
}

void Floor::holder_item(agent_client::ReplyItem item)
{
    // Held text is released ahead of the error, since read() discards everything queued behind an
    // error.
    if (!item) {
        // A failure is a reply's last item.
        flush_held();
        holder_ready_.push_back(RouterReplyItem(std::unexpected(discussion_error(std::move(item.error())))));
        holder_reply_.reset();
        return;
    }
    if (reply_filter::filter_in_place(filter_, pending_output_, *item))
        holder_ready_.push_back(RouterReplyItem(discussion_chunk(*holder_, std::move(*item))));
}

void Floor::flush_held()
{
    if (auto out = reply_filter::flush_held(filter_, pending_output_))
        holder_ready_.push_back(RouterReplyItem(discussion_chunk(*holder_, std::move(*out))));
}

void Floor::broadcast()
{
    phase_ = Phase::Ended;
    // A reply with nothing but blanks is not sent on.
    if (core::is_blank(reply_text_))
        return;
    for (auto& error : broadcast::broadcast_reply(context_, *snapshot_, *holder_, reply_text_, snapshot_->members, {},
                                                  service_, stop_.get_token()))
        pending_.push_back(std::unexpected(std::move(error)));
}

}  // namespace talvaro::discussion::detail
