/*
 * Carries the Host's commands to the discussion router and turns the streams it returns into
 * interface events, recall entries and persisted replies. A send or a floor assignment builds a
 * `StreamTargets` and drains its streams through one `ReplyStreamReader`, whose reply ids and
 * failed members last for that drain only. An interrupt reads no stream. A drain handles its items
 * one after another on the calling thread, so the reader has no lock. The targets hold references
 * to the collector, the emitter and the log, which must therefore outlive the drain.
 */
#include "commands/discussion_ipc_registration.hpp"

#include "commands/discussion_activity_events.hpp"
#include "core/select.hpp"
#include "core/time_format.hpp"

#include <nlohmann/json.hpp>
#include <uuid/uuid.h>

#include <chrono>
#include <map>
#include <set>
#include <vector>

namespace talvaro::commands {
namespace {

namespace persistence = meeting_transcript_persistence;

// A fresh random version-4 UUID, hyphenated and lower case.
std::string new_reply_id()
{
    uuid_t id;
    uuid_generate_random(id);
    // 36 characters and the terminating null.
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

// A chunk's "discussion-chunk-event" payload, kept from one chunk to the next so that a stream's
// chunks reuse its object and strings: only what changed is written again, in the same key order
// as the payload's own serialisation.
class ChunkEventPayload {
public:
    ChunkEventPayload() = default;
    // It points into its own object.
    ChunkEventPayload(const ChunkEventPayload&) = delete;
    ChunkEventPayload& operator=(const ChunkEventPayload&) = delete;

    // Gives the kept object, whose content is good until the next call. The short path writes
    // neither the meeting id nor the response id, so one instance must serve one stream only. With
    // the chunks "Hel" and "lo" of one member and one configuration, the first builds the object
    // and the second only overwrites the strings and `done`.
    const nlohmann::ordered_json& update(const discussion::MessageChunkPayload& payload)
    {
        // Unbuilt while member_id_ is null; the delivery key is there when delivery_ is set.
        if (!member_id_ || payload.delivery.has_value() != (delivery_ != nullptr) ||
            !(payload.model_configuration == model_configuration_)) {
            // This replaces the old values, so each pointer into them must be set again before
            // returning.
            json_ = nlohmann::ordered_json(payload);
            model_configuration_ = payload.model_configuration;
            // The values written again from chunk to chunk, found once: the object's keys do not
            // change until it is built again.
            delivery_ = payload.delivery ? &json_["delivery"] : nullptr;
            // `[]` would add a missing key, and growing an ordered object can move the values
            // already pointed to; the payload's serialisation must therefore contain these keys.
            member_id_ = &json_["memberId"];
            member_name_ = &json_["memberName"];
            delta_ = &json_["delta"];
            done_ = &json_["done"];
            return json_;
        }
        if (delivery_)
            assign(*delivery_, discussion::to_wire(*payload.delivery));
        assign(*member_id_, payload.member_id);
        assign(*member_name_, payload.member_name);
        assign(*delta_, payload.delta);
        *done_ = payload.done;
        return json_;
    }

private:
    // Writes into the string the value already holds, which lets its buffer be reused; `get_ref`
    // throws if the value is not a string.
    static void assign(nlohmann::ordered_json& value, std::string_view text)
    {
        value.get_ref<std::string&>().assign(text);
    }

    nlohmann::ordered_json json_;
    nlohmann::ordered_json* delivery_ = nullptr;
    nlohmann::ordered_json* member_id_ = nullptr;
    nlohmann::ordered_json* member_name_ = nullptr;
    nlohmann::ordered_json* delta_ = nullptr;
    nlohmann::ordered_json* done_ = nullptr;
    // The configuration `json_` was built with. It is not patched in place, so a different one
    // forces a rebuild.
    domain::SupportedModelConfigurations model_configuration_;
};

bool is_cancelled(const discussion::DiscussionError& error)
{
    return error.code() == discussion::DiscussionErrorCode::Cancelled;
}

bool is_session_busy(const discussion::DiscussionError& error)
{
    return error.code() == discussion::DiscussionErrorCode::SessionBusy;
}

// The handling of one reply stream's items, with the stream's reply bookkeeping.
class ReplyStreamReader {
public:
    explicit ReplyStreamReader(const StreamTargets& targets) : targets_(targets) {}

    void handle(discussion::RouterReplyItem item);

private:
    void handle_error(const discussion::DiscussionError& error);
    void handle_chunk(discussion::DiscussionChunk& chunk);
    // The chunk's payload, its strings moved in; the stream's own fields stay from the last one.
    const discussion::MessageChunkPayload& payload_of(discussion::DiscussionChunk& chunk);
    void emit_chunk();

    const StreamTargets& targets_;
    discussion::MessageChunkPayload payload_;
    ChunkEventPayload event_;
    // Kept between chunks so that its `delta` can trade buffers with the payload's.
    meeting_transcript_persistence::VisibleReplyChunk visible_;
    // Member id to the id of that member's open reply: added at the first reply chunk, removed at
    // the done chunk or at a failure.
    std::map<std::string, std::string, std::less<>> reply_ids_;
    // Members whose later reply chunks are dropped; a member stays in here until the stream's
    // reader is gone.
    std::set<std::string, std::less<>> failed_members_;
};

std::string string_argument(const CommandArguments& arguments, std::string_view wire_name)
{
    return arguments.at(wire_name).get<std::string>();
}

CommandReply send_to_all(const DiscussionCommandState& state, MeetingOperations& operations, const EventEmitter& events,
                         logging::MainLog& log, const CommandArguments& arguments)
{
    const auto meeting_id = string_argument(arguments, "meetingId");
    const auto content = string_argument(arguments, "content");
    const auto attachment_names = arguments.at("attachmentNames").get<std::vector<std::string>>();
    const auto response_id = string_argument(arguments, "responseId");

    // Taken before anything is recorded, so a refused command leaves no trace, and held in a local
    // until the drain has ended.
    const auto guard = TRY(operations.begin(meeting_id, false));
    const auto sent_at = core::now_rfc3339_millis_utc();
    // Persistence gets the bare content, while the recall and the members get the text with the
    // attachment block. Both records are made before the router is tested, so the message is kept
    // even when the reply is "Discussion is unavailable."
    if (state.persistence)
        state.persistence->record_host_message(meeting_id, content, sent_at);
    auto text = state.record_host_recall(meeting_id, content, attachment_names);
    MeetingRecallCollector collector(meeting_id, state.recall);
    if (!state.router)
        return std::unexpected(CommandError{std::string(kDiscussionUnavailable)});

    auto delivery = state.router->message_to_all_with_activity(meeting_id, std::move(text), response_id);
    const StreamTargets targets{meeting_id, response_id, collector, state.persistence.get(), events, log};
    // Returns at the end of both streams or on a stop, and the reply is null either way. A
    // member's failure reaches the interface as an error event, not as this command's error.
    drain_operation(std::move(delivery), targets, arguments.stop());
    log.debug("discussion:send:complete", {{"subsystem", "discussion"}, {"meetingId", meeting_id}});
    return nullptr;
}

// Sends no Host message, so nothing is recorded before the stream is read, and an absent router or
// unknown member ends the command first.
CommandReply assign_floor(const DiscussionCommandState& state, MeetingOperations& operations,
                          const EventEmitter& events, logging::MainLog& log, const CommandArguments& arguments)
{
    const auto meeting_id = string_argument(arguments, "meetingId");
    const auto member_id = string_argument(arguments, "memberId");

    const auto guard = TRY(operations.begin(meeting_id, false));
    if (!state.router)
        return std::unexpected(CommandError{std::string(kDiscussionUnavailable)});
    const auto member = TRY(find_member(*state.router, meeting_id, member_id));
    MeetingRecallCollector collector(meeting_id, state.recall);
    auto stream = state.router->floor_assignment(meeting_id, member);
    const StreamTargets targets{meeting_id, std::nullopt, collector, state.persistence.get(), events, log};
    // No stop token is passed: the command lasts until the stream itself ends.
    drain_stream(std::move(stream), targets);
    return nullptr;
}

CommandReply interrupt_member(const DiscussionCommandState& state, MeetingOperations& operations,
                              const CommandArguments& arguments)
{
    const auto meeting_id = string_argument(arguments, "meetingId");
    const auto member_id = string_argument(arguments, "memberId");

    // Shared, so it runs while the meeting's send or floor command still reads its streams.
    const auto guard = TRY(operations.begin(meeting_id, false));
    if (!state.router)
        return std::unexpected(CommandError{std::string(kDiscussionUnavailable)});
    const auto member = TRY(find_member(*state.router, meeting_id, member_id));
    // A refused interrupt returns here, so only one the router accepted is recorded.
    TRY(state.router->interrupt(member));
    if (state.persistence)
        state.persistence->record_interrupt(member, core::now_rfc3339_millis_utc(), std::nullopt);
    return nullptr;
}

}  // namespace

// For example, "Look" with a.txt and b.txt gives "Look", an empty line, the heading, then "-
// a.txt" and "- b.txt" on lines of their own. Without names the content is returned as it is, even
// when empty.
std::string host_message_text(std::string_view content, const std::vector<std::string>& attachment_names)
{
    if (attachment_names.empty())
        return std::string(content);
    std::string block = "Files attached to this host message:";
    for (const auto& name : attachment_names)
        block += "\n- " + name;
    if (content.empty())
        return block;
    return std::string(content) + "\n\n" + block;
}

std::string DiscussionCommandState::record_host_recall(std::string_view meeting_id, std::string_view content,
                                                       const std::vector<std::string>& attachment_names) const
{
    // The same text is recorded and returned, so the recall matches what the members get. `recall`
    // must be set: unlike the router and the persistence, it is used without a null test.
    auto text = host_message_text(content, attachment_names);
    recall->record_host(meeting_id, text);
    return text;
}

core::Result<domain::MeetingMember, MeetingActivityError>
find_member(discussion::DiscussionRouter& router, std::string_view meeting_id, std::string_view member_id)
{
    if (auto meeting = router.get_meeting(meeting_id))
        for (auto& member : meeting->members)
            if (member.id == member_id)
                return std::move(member);
    return std::unexpected(MeetingActivityError::unknown_member(member_id));
}

void ReplyStreamReader::handle(discussion::RouterReplyItem item)
{
    if (!item)
        handle_error(item.error());
    else
        handle_chunk(*item);
}

void ReplyStreamReader::handle_error(const discussion::DiscussionError& error)
{
    const auto& member_id = error.member_id();
    // A failure is persisted only for a reply that has begun, since the reply id comes from its
    // first chunk. A member that fails before any text leaves just the event; a cancelled reply is
    // not persisted as a failure.
    if (member_id && !is_cancelled(error) && !is_session_busy(error) && targets_.persistence) {
        if (const auto reply = reply_ids_.find(*member_id); reply != reply_ids_.end())
            targets_.persistence->record_reply_failure(targets_.meeting_id, reply->second, *member_id,
                                                       core::now_rfc3339_millis_utc());
    }
    // A busy session refused one message only; the member's reply may still come.
    if (member_id && !is_session_busy(error)) {
        // Must follow the lookup above, which needs the reply id. Cancelled members are added too,
        // so chunks still queued for them are dropped.
        failed_members_.insert(*member_id);
        reply_ids_.erase(*member_id);
    }
    // Emitted for each error, including cancelled, busy and those without a member.
    emit_discussion_error(targets_.events,
                          discussion::MessageErrorPayload{targets_.response_id, targets_.meeting_id, member_id,
                                                          std::string(discussion::to_string(error.code())),
                                                          error.message()});
}

// Afterwards the chunk's strings and configuration are moved from, so later steps must read the
// payload instead.
const discussion::MessageChunkPayload& ReplyStreamReader::payload_of(discussion::DiscussionChunk& chunk)
{
    // Differs at most at the first chunk; the test saves copying the same string for each later
    // one.
    if (payload_.meeting_id != targets_.meeting_id)
        payload_.meeting_id = targets_.meeting_id;
    if (payload_.response_id != targets_.response_id)
        payload_.response_id = targets_.response_id;
    payload_.delivery = chunk.delivery;
    payload_.model_configuration = std::move(chunk.model_configuration);
    payload_.member_id = std::move(chunk.member_id);
    payload_.member_name = std::move(chunk.member_name);
    payload_.delta = std::move(chunk.delta);
    payload_.done = chunk.done;
    return payload_;
}

void ReplyStreamReader::emit_chunk()
{
    emit_discussion_chunk_event(targets_.events, targets_.log, event_.update(payload_), payload_.done, [this] {
        return nlohmann::json{{"subsystem", "discussion"},
                              {"meetingId", payload_.meeting_id},
                              {"memberId", payload_.member_id},
                              {"done", payload_.done}};
    });
}

void ReplyStreamReader::handle_chunk(discussion::DiscussionChunk& chunk)
{
    const auto& payload = payload_of(chunk);
    // A chunk with a delivery is no part of a reply: it opens no reply id, is not persisted, and
    // passes even when the member has failed.
    if (payload.delivery) {
        targets_.collector.record(payload);
        emit_chunk();
        return;
    }
    if (failed_members_.contains(payload.member_id))
        return;
    auto reply = reply_ids_.find(payload.member_id);
    // The first chunk opens the reply. Chunks "Hi" and then a done one share an id; another chunk
    // from that member after the done one gets a new id.
    if (reply == reply_ids_.end())
        reply = reply_ids_.emplace(payload.member_id, new_reply_id()).first;
    targets_.collector.record(payload);
    emit_chunk();
    if (targets_.persistence) {
        visible_.model_configuration = payload_.model_configuration;
        visible_.reply_id = reply->second;
        visible_.member_id = payload_.member_id;
        // The swap leaves the previous chunk's text in the payload, so the recall and the event
        // must have read `delta` before it. The next `payload_of` overwrites the leftover.
        visible_.delta.swap(payload_.delta);
        visible_.done = payload_.done;
        targets_.persistence->record_reply_chunk(targets_.meeting_id, visible_, core::now_rfc3339_millis_utc());
    }
    // Closing the entry here lets a second reply by the same member in this stream start with its
    // own id.
    if (payload.done)
        reply_ids_.erase(reply);
}

void drain_stream(discussion::RouterReplyStream stream, const StreamTargets& targets)
{
    // A new reader for each stream, so a member that failed in an earlier command is heard again.
    ReplyStreamReader reader(targets);
    while (auto item = stream.next())
        reader.handle(std::move(*item));
}

void drain_operation(discussion::RouterActivityDelivery delivery, const StreamTargets& targets, std::stop_token stop)
{
    ReplyStreamReader reader(targets);
    core::WaitSet sources;
    const auto reply_index = sources.add(delivery.reply);
    const auto activity_index = sources.add(delivery.activity);
    bool reply_open = true;
    bool activity_open = true;
    std::vector<discussion::RouterReplyItem> batch;  // what one read took; each item is still its own event
    while (reply_open || activity_open) {
        // Sleeps until a source still in the set is ready; false means that a stop was requested.
        if (!sources.wait(stop))
            return;  // shutting down: dropping the streams abandons the deliveries
        // Empties the reply stream before looking at activities. With three replies and one
        // activity ready, the first pass takes the three and emits them, the second finds nothing
        // and leaves the loop, and then the activity is emitted.
        while (reply_open) {
            batch.clear();
            // A count of zero does not tell an empty stream from a closed one, so `try_recv`
            // decides. An item that arrives between the two calls is put in the batch and handled
            // like the others.
            if (delivery.reply.drain_into(batch) == 0) {
                auto item = delivery.reply.try_recv();
                if (!item) {
                    if (item.error() == core::RecvError::Closed) {
                        reply_open = false;
                        // A closed stream leaves the set, so later waits concern the other stream
                        // alone.
                        sources.remove(reply_index);
                    }
                    break;
                }
                batch.push_back(std::move(*item));
            }
            for (auto& item : batch)
                reader.handle(std::move(item));
        }
        // The same pattern, one item at a time: an error other than `Closed` means nothing is
        // ready yet, and the outer loop waits again.
        while (activity_open) {
            auto activity = delivery.activity.try_next();
            if (!activity) {
                if (activity.error() == core::RecvError::Closed) {
                    activity_open = false;
                    sources.remove(activity_index);
                }
                break;
            }
            emit_activity(targets.events, targets.log, *activity);
        }
    }
}

void bind_discussion_commands(CommandDispatcher& dispatcher, std::shared_ptr<const DiscussionCommandState> state,
                              std::shared_ptr<MeetingOperations> operations, EventEmitter events,
                              std::shared_ptr<logging::MainLog> log)
{
    // Each handler captures its own copy of the emitter and shares the rest, so the references in
    // `StreamTargets` stay valid while a command runs.
    dispatcher.bind("send_to_all", [state, operations, events, log](const CommandArguments& arguments) {
        return send_to_all(*state, *operations, events, *log, arguments);
    });
    dispatcher.bind("assign_floor", [state, operations, events, log](const CommandArguments& arguments) {
        return assign_floor(*state, *operations, events, *log, arguments);
    });
    dispatcher.bind("interrupt_member", [state, operations](const CommandArguments& arguments) {
        return interrupt_member(*state, *operations, arguments);
    });
}

}  // namespace talvaro::commands
