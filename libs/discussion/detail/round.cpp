/*
 * Runs one round as a state machine driven by its reader: the message goes to every member, their
 * merged replies stream out, and then each collected reply is broadcast to the members. Nothing
 * advances unless next() or next_batch() is called. Errors from a broadcast are queued in
 * pending_, which is emptied before the phase moves on. A cancellation seen in any phase ends the
 * round early, but not before the items of that phase have been given.
 */
#include "discussion/detail/round.hpp"

#include "core/text.hpp"
#include "discussion/broadcast/detail/reply.hpp"
#include "discussion/detail/discussion_diagnostics.hpp"
#include "discussion/detail/linked_stop.hpp"
#include "discussion/detail/meeting_checks.hpp"
#include "domain/meeting/discussion_message_prompt.hpp"

#include <nlohmann/json.hpp>

#include <type_traits>
#include <variant>

namespace talvaro::discussion::detail {

using agent_client::AgentClientErrorCode;

Round::Round(std::shared_ptr<DiscussionService> service, DeliveryContext context,
             std::optional<domain::Meeting> snapshot, std::string message)
    : service_(std::move(service)), context_(std::move(context)), snapshot_(std::move(snapshot)),
      message_(std::move(message))
{
}

Round::~Round()
{
    stop_.request_stop();
}

// Loops until there is an item to give or the round has ended; null means the end, and later calls
// return null again.
std::optional<RouterReplyItem> Round::next(std::stop_token token)
{
    for (;;) {
        // Checked before the token, so errors already queued are still given after a stop.
        if (!pending_.empty()) {
            auto item = std::move(pending_.front());
            pending_.pop_front();
            return item;
        }
        if (token.stop_requested())
            phase_ = Phase::Ended;
        switch (phase_) {
        case Phase::NotStarted:
            // This check comes before any use of *snapshot_; the steps after it, log() included,
            // rely on the snapshot being there. A meeting that is not ready gives one error, then
            // the end.
            if (!is_ready(snapshot_)) {
                phase_ = Phase::Ended;
                return not_ready();
            }
            start();
            continue;
        case Phase::HostReplies:
            // A chunk already taken goes over as it is; every other event through host_reply().
            if (auto chunk = merged_->take_ready_chunk())
                return chunk;
            // Null here means that a whole reply was collected or that the phase changed, so the
            // loop looks again.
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

bool Round::next_batch(std::vector<RouterReplyItem>& out, std::stop_token token)
{
    // While the members reply, the chunks the merge has taken go over as they are; anything else,
    // and every other phase, through next().
    const bool taken = streaming_replies() && !token.stop_requested() && merged_->fill(token) &&
        !token.stop_requested() && merged_->take_ready_chunks(out) != 0;
    // Without chunks from the quick path, one item is awaited through next(); false is returned
    // only when that finds the round ended.
    if (!taken) {
        auto first = next(token);
        if (!first)
            return false;
        out.push_back(std::move(*first));
    }
    // From here on, items are added only while some are at hand, so a batch does not wait for
    // members that are still writing.
    while (item_at_hand() && !token.stop_requested()) {
        // The members' chunks already taken go over as they are; anything else through next().
        if (streaming_replies() && merged_->take_ready_chunks(out) != 0)
            continue;
        auto item = next(token);
        if (!item)
            break;
        out.push_back(std::move(*item));
    }
    return true;
}

// pending_ must be empty so that chunks do not overtake queued items. In this phase merged_ is
// set: start() fills it before entering the phase, and host_reply() leaves the phase whenever it
// resets it.
bool Round::streaming_replies() const
{
    return phase_ == Phase::HostReplies && pending_.empty();
}

bool Round::item_at_hand() const
{
    if (!pending_.empty())
        return true;
    return phase_ == Phase::HostReplies && merged_ && merged_->has_ready_item();
}

void Round::log(std::string_view event, nlohmann::json fields)
{
    fields["meetingId"] = snapshot_->id;
    discussion_diagnostics::log(*context_.log, event, std::move(fields));
}

void Round::start()
{
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& member : snapshot_->members)
        ids.push_back(member.id);
    discussion_diagnostics::log(*context_.log, "discussion:round:start",
                                {{"meetingId", snapshot_->id}, {"memberIds", std::move(ids)}});
    // Every member's message is sent before the first reply is read; the replies are then merged
    // as they come.
    std::vector<MemberDelivery> deliveries;
    for (const auto& member : snapshot_->members) {
        auto prompt = domain::build_discussion_message(*snapshot_, domain::PromptType::HostMessage, "Host", "None",
                                                       message_, &member);
        deliveries.emplace_back(member, service_->send_host_message(member, std::move(prompt)));
    }
    merged_ = discussion_reply_service::open_merged_replies(std::move(deliveries));
    phase_ = Phase::HostReplies;
}

// Handles one event of the merge. Chunks and errors become items; a completed reply is stored for
// the broadcasts and gives no item, since its text has already gone out in chunks.
std::optional<RouterReplyItem> Round::host_reply(std::stop_token token)
{
    auto event = merged_->next(token);
    if (!event) {
        // Read before the reset, which destroys the merge that knows it.
        const bool cut_short = merged_->cut_short();
        merged_.reset();
        // A stop or a cut comes first, so a round that was broken off is not logged as cancelled.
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
                // The code is read before the error is moved into the item below. The flag takes
                // effect once the merge has ended, so the other members' replies still stream to
                // their end.
                if (value.error.code() == AgentClientErrorCode::Cancelled)
                    cancelled_ = true;
                // Remembered for the broadcasts, each of which is given the set of failed members.
                failed_.insert(value.member.id);
                return RouterReplyItem(
                    std::unexpected(discussion_error(std::move(value.error)).with_member_id(value.member.id)));
            }
        },
        *event);
}

// Handles one collected reply per call. With two replies, the calls take indexes 0 and 1, and the
// third finds 2 == 2 and completes the round.
void Round::broadcast_next(std::stop_token token)
{
    if (next_source_ == collected_.size()) {
        log("discussion:round:complete", nlohmann::json::object());
        phase_ = Phase::Ended;
        return;
    }
    // The index moves on before anything else, so a blank reply is skipped and no reply is
    // broadcast twice.
    const auto& [source, text] = collected_[next_source_++];
    if (core::is_blank(text))
        return;
    // Ends the broadcast when either the reader's token or the round's own source stops; it has to
    // live until broadcast_reply() returns.
    LinkedStop stop(token, stop_.get_token());
    auto errors = broadcast::broadcast_reply(context_, *snapshot_, source, text, snapshot_->members, failed_, service_,
                                             stop.token());
    // After a stop the errors just returned are dropped and no completion is logged.
    if (token.stop_requested()) {
        phase_ = Phase::Ended;
        return;
    }
    for (auto& error : errors) {
        if (error.code() == DiscussionErrorCode::Cancelled)
            cancelled_ = true;
        // A member that failed here counts as failed in the broadcasts of the later replies too.
        if (error.member_id())
            failed_.insert(*error.member_id());
        pending_.push_back(std::unexpected(std::move(error)));
    }
    // The remaining replies are not broadcast. next() first gives the errors queued above and then
    // enters this phase to log the cancellation.
    if (cancelled_)
        phase_ = Phase::CancelledInBroadcasts;
}

}  // namespace talvaro::discussion::detail
