/*
 * Gathers streamed chunks into one pending reply per member and passes each finished reply to the
 * recall under its reserved sequence. Every reserved sequence is later completed or discarded, by
 * record or by the destructor.
 */
#include "commands/meeting_recall.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace talvaro::commands {
namespace {

// The largest count not above `take` that ends on a character boundary of `text`.
std::size_t on_character_boundary(std::string_view text, std::size_t take)
{
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut steps back to its first
    // byte: in the three bytes of "aé", a take of 2 becomes 1.
    while (take > 0 && take < text.size() && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80)
        --take;
    return take;
}

}  // namespace

MeetingRecallCollector::MeetingRecallCollector(std::string meeting_id,
                                               std::shared_ptr<meeting_formation::ActiveMeetingRecall> recall)
    : meeting_id_(std::move(meeting_id)), recall_(std::move(recall))
{
}

MeetingRecallCollector::~MeetingRecallCollector()
{
    for (const auto& [member_id, reply] : pending_)
        recall_->discard_member(meeting_id_, reply.sequence);
}

void MeetingRecallCollector::record(const discussion::MessageChunkPayload& payload)
{
    if (payload.delivery)
        return;
    auto pending = pending_.find(payload.member_id);
    if (pending == pending_.end())
        pending = pending_
                      .emplace(payload.member_id,
                               PendingReply{payload.member_name, {}, recall_->reserve_member(meeting_id_), false})
                      .first;
    auto& reply = pending->second;
    if (!reply.truncated) {
        const std::string_view delta = payload.delta;
        const auto room = reply.text.size() >= meeting_formation::kRecallEntryCutPoint
            ? 0
            : meeting_formation::kRecallEntryCutPoint - reply.text.size();
        const auto take = on_character_boundary(delta, std::min(room, delta.size()));
        reply.text.append(delta.substr(0, take));
        // A reply that exactly fills the room gets no marker until another non-empty delta
        // arrives.
        if (take < delta.size()) {
            reply.text.append(meeting_formation::kRecallTruncationMarker);
            reply.truncated = true;
        }
    }
    if (!payload.done)
        return;
    // Moved out before the erase, which destroys the entry `reply` refers to.
    auto done = std::move(reply);
    pending_.erase(pending);
    // A reply of white space alone gives its slot back instead of leaving a blank entry.
    if (core::trim_unicode_white_space(done.text).empty())
        recall_->discard_member(meeting_id_, done.sequence);
    else
        recall_->complete_member(meeting_id_, done.sequence, std::move(done.member_name), std::move(done.text));
}

}  // namespace talvaro::commands
