/*
 * Drives the discussion commands and the member rejoin command by name through a dispatcher, with
 * the engine and the persistence replaced by doubles that write down what they are asked. A test
 * binds the commands, queues scripted router items, invokes a command with JSON arguments, and
 * then compares what reached the window, the persistence, the recall and the log. The fixture and
 * the bound command states share these objects through shared pointers, so a test sees the effects
 * directly. Scripts must be queued before the command that is to consume them. The operation
 * counter is shared too, and through it a rejoin notices sends that are still running.
 */
#include "commands/discussion_ipc_registration.hpp"
#include "commands/rejoin_meeting_member.hpp"
#include "commands/testing/command_harness.hpp"
#include "commands/testing/recording_event_sink.hpp"
#include "core/task_runner.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <mutex>
#include <set>

namespace talvaro::commands::discussion_command_tests {
namespace {

using namespace std::chrono_literals;
using discussion::DiscussionChunk;
using discussion::DiscussionError;
using discussion::RouterReplyItem;
using json = nlohmann::json;
using testing::invoke;

// The meeting id is fixed to "m1", the one meeting that ScriptedRouter::get_meeting knows.
domain::MeetingMember member(std::string id, std::string name)
{
    domain::MeetingMember out;
    out.id = std::move(id);
    out.meeting_id = "m1";
    out.agent_member.name = std::move(name);
    return out;
}

// Builds a successful item. The name follows from the id: "m1-a" gives "Ada", and any other id
// gives "Bob".
RouterReplyItem reply(std::string member_id, std::string delta, bool done = false)
{
    DiscussionChunk chunk;
    // Copied rather than moved, because the next line still compares the id.
    chunk.member_id = member_id;
    chunk.member_name = member_id == "m1-a" ? "Ada" : "Bob";
    chunk.delta = std::move(delta);
    chunk.done = done;
    return chunk;
}

// A delivery notice is a chunk with an empty delta and a delivery status. The status, not the
// empty text, sets it apart from a reply.
RouterReplyItem notice(std::string member_id, discussion::MessageDeliveryStatus status)
{
    auto item = reply(std::move(member_id), "");
    // The dereference relies on reply() returning a chunk and never an error.
    item->delivery = status;
    return item;
}

// The error takes the place of a chunk in the stream. It carries the member id, which the tests
// expect back as memberId in the error event, along with the text "it broke".
RouterReplyItem failure(discussion::DiscussionErrorCode code, std::string member_id)
{
    return std::unexpected(DiscussionError(code, "it broke").with_member_id(std::move(member_id)));
}

// One scripted router call: the items its streams give, and whether they end at once.
struct Script {
    // Sent in this order; an element is either a chunk or an error, so a failure can sit between
    // two replies.
    std::vector<RouterReplyItem> replies;
    std::vector<discussion::DiscussionActivity> activities;
};

// Stands in for the discussion engine: each call takes the next script, or, with `hold` set, keeps
// its streams open until release().
class ScriptedRouter final : public discussion::DiscussionRouter {
public:
    // The two forms without activity record no call and take no script; a command that used them
    // would leave nothing in calls().
    discussion::RouterReplyStream send_message(domain::MeetingMember, std::string) override { return {}; }
    discussion::RouterReplyStream message_to_all(std::string_view, std::string) override { return {}; }
    // Ignores `hold`: the sender is destroyed on return, so the stream gives its queued items and
    // then ends.
    discussion::RouterReplyStream floor_assignment(std::string_view, const domain::MeetingMember& floor) override
    {
        record("floor " + floor.id);
        auto [sender, receiver] = core::unbounded_channel<RouterReplyItem>();
        // The loop binds to a member of the temporary script, which keeps the whole script alive
        // until the loop is done, so its items can be moved out.
        for (auto& item : take().replies)
            core::discard(sender.send(std::move(item)));
        return discussion::RouterReplyStream::from_receiver(std::move(receiver));
    }
    discussion::RouterActivityDelivery send_message_with_activity(domain::MeetingMember, std::string,
                                                                  std::string) override
    {
        // The arguments are dropped, so the recorded line holds no meeting, response id or text.
        return message_to_all_with_activity("", "", "");
    }
    discussion::RouterActivityDelivery message_to_all_with_activity(std::string_view meeting_id, std::string message,
                                                                    std::string response_id) override
    {
        // The line has the form "send m1 r1 Hi": meeting, response id, then the text as the router
        // received it.
        record("send " + std::string(meeting_id) + " " + response_id + " " + message);
        auto [reply_sender, reply_receiver] = core::unbounded_channel<RouterReplyItem>();
        auto [activity_sender, activity_receiver] = core::unbounded_channel<discussion::DiscussionActivity>();
        auto script = take();
        for (auto& item : script.replies)
            core::discard(reply_sender.send(std::move(item)));
        for (auto& activity : script.activities)
            core::discard(activity_sender.send(std::move(activity)));
        // Moving the senders into members lets them outlive this call: a reader gets the queued
        // items and then waits. Without `hold` both senders die on return and the streams end.
        if (hold) {
            // Locked only now, after record() and take() have given the mutex back; it is not
            // recursive, so holding it across those calls would block forever.
            std::lock_guard lock(mutex_);
            held_replies_.push_back(std::move(reply_sender));
            held_activities_.push_back(std::move(activity_sender));
        }
        auto [observed, interest] = discussion::activity_interest::observe(std::move(activity_receiver));
        return {std::move(reply_receiver), std::move(observed)};
    }
    core::Result<void, DiscussionError> interrupt(const domain::MeetingMember& interrupted) override
    {
        // Recorded before the failure check, so a refused interrupt shows up in calls() as well.
        record("interrupt " + interrupted.id);
        if (interrupt_fails)
            return std::unexpected(
                DiscussionError(discussion::DiscussionErrorCode::StreamFailure, "The agent did not stop."));
        return {};
    }
    std::optional<domain::Meeting> get_meeting(std::string_view meeting_id) override
    {
        // Another meeting id gives no meeting, which lets a test reach the unknown member answer
        // through the meeting as well as through the member.
        if (meeting_id != "m1")
            return std::nullopt;
        domain::Meeting meeting;
        meeting.id = "m1";
        meeting.members = {member("m1-a", "Ada"), member("m1-b", "Bob")};
        return meeting;
    }

    // Scripts are used up first in, first out, one per routed call.
    void add(Script script)
    {
        std::lock_guard lock(mutex_);
        scripts_.push_back(std::move(script));
    }
    // Destroying the held senders closes their channels, which ends the streams and lets the
    // waiting sends finish. `hold` stays set, so a later send would be held again.
    void release()
    {
        std::lock_guard lock(mutex_);
        held_replies_.clear();
        held_activities_.clear();
    }
    // Returns a copy made under the lock, since commands started with start() may be recording
    // from other threads.
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // This flag and the next are read without the mutex, so a test sets them before it starts the
    // command that reads them.
    bool hold = false;
    bool interrupt_fails = false;

private:
    Script take()
    {
        std::lock_guard lock(mutex_);
        // With no script left the result is an empty one, so an unscripted send gets streams
        // without items. The attachment test relies on this.
        if (scripts_.empty())
            return {};
        auto script = std::move(scripts_.front());
        scripts_.erase(scripts_.begin());
        return script;
    }
    void record(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<Script> scripts_;
    std::vector<std::string> calls_;
    std::vector<core::Sender<RouterReplyItem>> held_replies_;
    std::vector<core::Sender<discussion::DiscussionActivity>> held_activities_;
};

// Writes each call down as one line.
class RecordingPersistence final : public meeting_transcript_persistence::ActiveMeetingPersistence {
public:
    using Error = meeting_transcript_persistence::PersistenceError;
    core::Result<std::optional<meeting_transcript_persistence::CreatedMeetingPersistenceMapping>, Error>
    create_meeting(const domain::Meeting&, const std::vector<std::string>&) override
    {
        return std::nullopt;
    }
    core::Result<std::optional<std::int64_t>, Error> resolve_added_meeting_member(const domain::MeetingMember&) override
    {
        return std::nullopt;
    }
    void attach_added_meeting_member(const meeting_transcript_persistence::AddedMeetingMemberAttachment&) override {}
    void attach_meeting(std::string_view,
                        const meeting_transcript_persistence::CreatedMeetingPersistenceMapping&) override
    {
    }
    core::Result<void, Error> leave_meeting(const domain::Meeting&) override { return {}; }
    // Leaves out the last argument; a line reads "host m1 Hi".
    void record_host_message(std::string_view meeting_id, std::string_view content, std::string_view) override
    {
        record("host " + std::string(meeting_id) + " " + std::string(content));
    }
    void record_reply_chunk(std::string_view, const meeting_transcript_persistence::VisibleReplyChunk& chunk,
                            std::string_view) override
    {
        // Takes the lock itself instead of calling record(), so the chunk and its line are added
        // in one step and the mutex is not locked twice.
        std::lock_guard lock(mutex_);
        chunks.push_back(chunk);
        lines.push_back("chunk " + chunk.member_id + " " + chunk.delta);
    }
    // The reply id comes last in the line because it is generated at run time; a test can then
    // match the fixed start "failure m1-a ".
    void record_reply_failure(std::string_view, std::string_view reply_id, std::string_view member_id,
                              std::string_view) override
    {
        record("failure " + std::string(member_id) + " " + std::string(reply_id));
    }
    void record_interrupt(const domain::MeetingMember& interrupted, std::string_view,
                          std::optional<std::string_view> note) override
    {
        // Only the presence of a note is kept, not its text.
        record("interrupt " + interrupted.id + (note ? " with a note" : ""));
    }
    void record_member_failure(const meeting_transcript_persistence::MemberFailure&) override {}
    void record_permission_outcome(const meeting_transcript_persistence::PermissionOutcome&) override {}
    meeting_transcript_persistence::ActiveMeetingPersistenceState get_state(std::string_view) override { return {}; }
    std::uint64_t on_persistence_error(meeting_transcript_persistence::PersistenceErrorListener) override { return 0; }
    void remove_persistence_error_listener(std::uint64_t) override {}

    void record(std::string line)
    {
        std::lock_guard lock(mutex_);
        lines.push_back(std::move(line));
    }

    std::mutex mutex_;
    // The tests read and clear these lists directly, without the mutex, once the command has
    // answered.
    std::vector<std::string> lines;
    std::vector<meeting_transcript_persistence::VisibleReplyChunk> chunks;
};

// Arguments for "send_to_all". The response id is fixed to "r1", which the tests look for in the
// events and in the router's recorded call.
json send(std::string content = "Hi", std::vector<std::string> names = {})
{
    return {{"meetingId", "m1"}, {"content", content}, {"attachmentNames", names}, {"responseId", "r1"}};
}

class DiscussionCommandsTest : public ::testing::Test {
protected:
    // Registers the commands; nothing is bound by the constructor, so a test calls this before its
    // first invoke. Passing false leaves the router null while the rest of the state stays in
    // place.
    void bind(bool with_router = true)
    {
        auto state = std::make_shared<DiscussionCommandState>();
        state->recall = recall_;
        state->router = with_router ? router_ : nullptr;
        state->persistence = persistence_;
        bind_discussion_commands(dispatcher_, state, operations_, EventEmitter(sink_), log_);
        // The rejoin command gets the same operations_ as the discussion commands. With a counter
        // of its own it would not see running sends and could not refuse.
        auto rejoin = std::make_shared<MemberRejoinCommandState>();
        // The meeting cache is new and empty, so a rejoin that gets past the guard is answered by
        // the service without finding "m1".
        rejoin->service = std::make_shared<meeting_formation::MemberRejoinService>(
            nullptr, std::make_shared<domain::MeetingCache>(), recall_, log_);
        bind_member_rejoin_commands(dispatcher_, rejoin, operations_, EventEmitter(sink_), log_);
    }

    // Runs invoke() on its own thread so that the test can go on while a send is held. A future
    // from std::async waits for its thread when destroyed, so a held send has to be released
    // before its future goes out of scope.
    std::future<testing::HarnessAnswer> start(std::string name, json arguments)
    {
        return std::async(std::launch::async, [this, name = std::move(name), arguments = std::move(arguments)] {
            return invoke(dispatcher_, name, arguments);
        });
    }

    // Parses the payload's text into plain json for lookups by key. Key order is lost here, so a
    // test that cares about it compares dump() instead.
    std::vector<json> chunk_events() const
    {
        std::vector<json> out;
        for (const auto& event : sink_->events_named("discussion-chunk-event"))
            out.push_back(json::parse(event.payload.dump()));
        return out;
    }

    std::shared_ptr<ScriptedRouter> router_ = std::make_shared<ScriptedRouter>();
    std::shared_ptr<RecordingPersistence> persistence_ = std::make_shared<RecordingPersistence>();
    std::shared_ptr<meeting_formation::ActiveMeetingRecall> recall_ =
        std::make_shared<meeting_formation::ActiveMeetingRecall>();
    std::shared_ptr<MeetingOperations> operations_ = std::make_shared<MeetingOperations>();
    std::shared_ptr<testing::RecordingEventSink> sink_ = std::make_shared<testing::RecordingEventSink>();
    std::shared_ptr<logging::CapturingMainLog> log_ = std::make_shared<logging::CapturingMainLog>();
    // Declared before dispatcher_, which is built from it. Members are destroyed in reverse order,
    // so the runner outlives the dispatcher.
    core::TaskRunner runner_;
    CommandDispatcher dispatcher_{runner_};
};

// Compares the events as text, with a payload built afresh for each item. A field left over from
// an earlier chunk, such as a model configuration or a delivery status, would make the texts
// differ.
TEST_F(DiscussionCommandsTest, EachChunkEventIsTheSerialisedPayloadOfItsOwnChunkWhateverCameBefore)
{
    bind();
    domain::SupportedModelConfigurations codex;
    codex.agent_product = domain::AgentProductName::Codex;
    codex.model = "gpt-5.5";
    codex.reasoning = "high";
    auto with_model = [](RouterReplyItem item, const domain::SupportedModelConfigurations& model) {
        item->model_configuration = model;
        return item;
    };
    // Shapes and values change from one chunk to the next: a notice among chunks, another member,
    // another model configuration, a long text after a short one, an empty one, a final chunk.
    std::vector<RouterReplyItem> items{notice("m1-a", discussion::MessageDeliveryStatus::Queued),
                                       reply("m1-a", "Hel"),
                                       notice("m1-b", discussion::MessageDeliveryStatus::Delivering),
                                       notice("m1-a", discussion::MessageDeliveryStatus::Delivering),
                                       with_model(reply("m1-b", std::string(300, 'x')), codex),
                                       with_model(reply("m1-b", "y"), codex),
                                       reply("m1-a", "", false),
                                       reply("m1-a", "lo \"quoted\"\n", true),
                                       with_model(reply("m1-b", "", true), codex)};
    // Filled before the items are moved into the script below; afterwards they could no longer be
    // read.
    std::vector<std::string> expected;
    for (const auto& item : items) {
        discussion::MessageChunkPayload payload;
        payload.response_id = "r1";
        payload.delivery = item->delivery;
        payload.model_configuration = item->model_configuration;
        payload.meeting_id = "m1";
        payload.member_id = item->member_id;
        payload.member_name = item->member_name;
        payload.delta = item->delta;
        payload.done = item->done;
        // ordered_json keeps the keys in the order they were written, so the comparison covers key
        // order as well as values.
        expected.push_back(nlohmann::ordered_json(payload).dump());
    }
    router_->add({std::move(items), {}});
    const auto answer = invoke(dispatcher_, "send_to_all", send());
    ASSERT_TRUE(answer.resolved) << answer.value.dump();

    std::vector<std::string> emitted;
    for (const auto& event : sink_->events_named("discussion-chunk-event"))
        emitted.push_back(event.payload.dump());
    EXPECT_EQ(emitted, expected);
    std::vector<std::string> recorded;
    for (const auto& chunk : persistence_->chunks)
        recorded.push_back(chunk.member_id + "|" + chunk.model_configuration.model + "|" + chunk.delta + "|" +
                           (chunk.done ? "done" : ""));
    // Nine items went in and six lines come out: the three notices are not recorded. The empty
    // chunk is, as "m1-a|||", so an empty delta alone does not keep a chunk out.
    EXPECT_EQ(recorded,
              (std::vector<std::string>{"m1-a||Hel|", "m1-b|gpt-5.5|" + std::string(300, 'x') + "|", "m1-b|gpt-5.5|y|",
                                        "m1-a|||", "m1-a||lo \"quoted\"\n|done", "m1-b|gpt-5.5||done"}));
}

// Mixes chunks of two members to show that replies are told apart by member and by the done flag.
// "Hel" and "lo" form Ada's first reply, "Again" her second, and "Yes" with the empty final chunk
// forms Bob's.
TEST_F(DiscussionCommandsTest, SendToAllEmitsEveryItemWithTheResponseIdAndAReplyIdPerMemberReply)
{
    bind();
    discussion::DiscussionActivity activity{"m1", "m1-a", "r1", 1, discussion::activity_update::Started{}};
    router_->add(
        {{notice("m1-a", discussion::MessageDeliveryStatus::Queued), reply("m1-a", "Hel"), reply("m1-b", "Yes"),
          reply("m1-a", "lo", true), reply("m1-a", "Again", true), reply("m1-b", "", true)},
         {activity}});
    const auto answer = invoke(dispatcher_, "send_to_all", send());
    ASSERT_TRUE(answer.resolved) << answer.value.dump();
    EXPECT_TRUE(answer.value.is_null());

    const auto chunks = chunk_events();
    // The notice counts as an event here: the window gets six chunks, while persistence gets five.
    ASSERT_EQ(chunks.size(), 6u);
    for (const auto& chunk : chunks) {
        EXPECT_EQ(chunk["responseId"], "r1");
        EXPECT_EQ(chunk["meetingId"], "m1");
    }
    EXPECT_EQ(chunks[0]["delivery"], "queued");
    EXPECT_EQ(chunks[1]["delta"], "Hel");

    const auto& recorded = persistence_->chunks;
    ASSERT_EQ(recorded.size(), 5u);  // delivery notices are not recorded
    // Index 1 is Bob's "Yes", which falls between Ada's two chunks without splitting her reply.
    EXPECT_EQ(recorded[0].reply_id, recorded[2].reply_id);  // one reply of Ada's
    EXPECT_NE(recorded[2].reply_id, recorded[3].reply_id);  // her second reply
    EXPECT_EQ(recorded[1].reply_id, recorded[4].reply_id);
    std::set<std::string> ids;
    for (const auto& chunk : recorded) {
        // The textual form of a random UUID: 36 characters with hyphens, and the version digit 4
        // at index 14.
        EXPECT_EQ(chunk.reply_id.size(), 36u);
        EXPECT_EQ(chunk.reply_id[14], '4');
        ids.insert(chunk.reply_id);
    }
    // Three replies give three ids: two for Ada and one for Bob.
    EXPECT_EQ(ids.size(), 3u);
    // The host message is written before the first reply chunk.
    EXPECT_EQ(persistence_->lines.front(), "host m1 Hi");

    const auto activities = sink_->events_named("discussion-activity-event");
    ASSERT_EQ(activities.size(), 1u);
    EXPECT_EQ(activities[0].payload["responseId"], "r1");
    // Counts the final chunks: "lo", "Again" and Bob's empty one.
    EXPECT_EQ(log_->count("discussion:chunk:done:emitted"), 3u);
    const auto complete = log_->find("discussion:send:complete");
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->meta, (json{{"subsystem", "discussion"}, {"meetingId", "m1"}}));

    // One entry for the host and one per reply, with the deltas joined: "Hel" + "lo" gives
    // "Hello". Replies stand in the order they began: "Yes" comes before "Again" although Bob's
    // reply finished last.
    const auto entries = recall_->entries("m1");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].text, "Hi");
    EXPECT_EQ(entries[1].text, "Hello");
    EXPECT_EQ(entries[2].text, "Yes");
    EXPECT_EQ(entries[3].text, "Again");
    EXPECT_EQ(operations_->running("m1"), 0u);
}

TEST_F(DiscussionCommandsTest, TheHostTextCarriesTheAttachmentBlockAndPersistenceTheBareContent)
{
    struct Case {
        std::string content;
        std::vector<std::string> names;
        std::string sent;
    };
    // With both text and names, a blank line separates them. With empty content the block starts
    // at its heading, without leading newlines. Without names the text is unchanged.
    const Case cases[] = {
        {"Hi", {"a.txt", "b.png"}, "Hi\n\nFiles attached to this host message:\n- a.txt\n- b.png"},
        {"", {"a.txt", "b.png"}, "Files attached to this host message:\n- a.txt\n- b.png"},
        {"Hi", {}, "Hi"},
    };
    bind();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        // Recall and lines are emptied so that a case counts from zero. The router's calls pile
        // up, which is why only the last one is compared.
        recall_->clear("m1");
        persistence_->lines.clear();
        ASSERT_TRUE(invoke(dispatcher_, "send_to_all", send(c.content, c.names)).resolved);
        EXPECT_EQ(router_->calls().back(), "send m1 r1 " + c.sent);
        ASSERT_EQ(recall_->entries("m1").size(), 1u);
        EXPECT_EQ(recall_->entries("m1")[0].text, c.sent);
        // The names are absent here; for the empty content the line is "host m1 " with nothing
        // after it.
        EXPECT_EQ(persistence_->lines, std::vector<std::string>{"host m1 " + c.content});
    }
}

TEST_F(DiscussionCommandsTest, AFailedMemberIsShownAndItsLaterRepliesDependOnTheCode)
{
    struct Case {
        discussion::DiscussionErrorCode code;
        bool failure_recorded;
        bool later_reply_shown;
    };
    // A busy session is shown but not recorded, and the member may go on. A cancellation is not
    // recorded either, but silences the member. A stream failure is recorded and silences the
    // member.
    const Case cases[] = {
        {discussion::DiscussionErrorCode::SessionBusy, false, true},
        {discussion::DiscussionErrorCode::Cancelled, false, false},
        {discussion::DiscussionErrorCode::StreamFailure, true, false},
    };
    bind();
    // The cases share one set of bound commands. Ada is silenced in the second case, yet her
    // "Part" is expected again in the third, so the silence lasts for one send only.
    for (const auto& c : cases) {
        const std::string word(discussion::to_string(c.code));
        SCOPED_TRACE(word);
        // The sink keeps the events of earlier cases; this count marks where the present case
        // begins.
        const auto before = sink_->events().size();
        persistence_->lines.clear();
        router_->add({{reply("m1-a", "Part"), failure(c.code, "m1-a"), reply("m1-a", "Later", true),
                       notice("m1-a", discussion::MessageDeliveryStatus::Delivering), reply("m1-b", "Fine", true)},
                      {}});
        ASSERT_TRUE(invoke(dispatcher_, "send_to_all", send()).resolved);
        std::vector<std::string> shown;
        const auto events = sink_->events();
        for (auto event = events.begin() + static_cast<std::ptrdiff_t>(before); event != events.end(); ++event) {
            if (event->name == "discussion-error-event") {
                EXPECT_EQ(event->payload.dump(),
                          R"({"responseId":"r1","meetingId":"m1","memberId":"m1-a","code":")" + word +
                              R"(","message":"it broke"})");
                // Errors and deltas go into one list, so their order relative to each other is
                // checked too.
                shown.push_back("error");
            } else {
                shown.push_back(event->payload["delta"].get<std::string>());
            }
        }
        // For SessionBusy this becomes "Part", "error", "Later", "", "Fine"; the other two codes
        // lack "Later". Bob's "Fine" is expected each time, as Ada's failure does not touch him.
        std::vector<std::string> expected{"Part", "error"};
        if (c.later_reply_shown)
            expected.push_back("Later");
        expected.push_back("");  // the delivery notice, shown whatever the code
        expected.push_back("Fine");
        EXPECT_EQ(shown, expected);
        bool recorded = false;
        // Matched by prefix because the line ends in a generated reply id.
        for (const auto& line : persistence_->lines)
            recorded = recorded || line.starts_with("failure m1-a ");
        EXPECT_EQ(recorded, c.failure_recorded);
    }
}

TEST_F(DiscussionCommandsTest, AssignFloorCarriesNoResponseIdAndRefusesAnUnknownMember)
{
    bind();
    router_->add({{reply("m1-b", "Mine", true), failure(discussion::DiscussionErrorCode::StreamFailure, "m1-a")}, {}});
    ASSERT_TRUE(invoke(dispatcher_, "assign_floor", {{"meetingId", "m1"}, {"memberId", "m1-b"}}).resolved);
    EXPECT_EQ(router_->calls(), std::vector<std::string>{"floor m1-b"});
    const auto chunks = chunk_events();
    ASSERT_EQ(chunks.size(), 1u);
    // The key must be absent altogether, not present with a null value.
    EXPECT_FALSE(chunks[0].contains("responseId"));
    const auto errors = sink_->events_named("discussion-error-event");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors[0].payload.contains("responseId"));
    EXPECT_TRUE(sink_->events_named("discussion-activity-event").empty());
    EXPECT_EQ(recall_->entries("m1").size(), 1u);  // the reply, and no Host entry
    // Ada fails here without having sent a chunk, and no failure line is expected for her.
    EXPECT_EQ(persistence_->lines, std::vector<std::string>{"chunk m1-b Mine"});

    // The first pair is a known meeting without that member, the second an unknown meeting; both
    // must give the same message, naming only the member.
    for (const auto& [meeting, member] : {std::pair{"m1", "m1-z"}, std::pair{"m9", "m1-a"}}) {
        SCOPED_TRACE(meeting);
        for (const auto* command : {"assign_floor", "interrupt_member"}) {
            const auto answer = invoke(dispatcher_, command, {{"meetingId", meeting}, {"memberId", member}});
            EXPECT_FALSE(answer.resolved);
            EXPECT_EQ(answer.value["message"], "Unknown member: " + std::string(member));
            // A refused command must not stay counted as running, since that would block later
            // rejoins.
            EXPECT_EQ(operations_->running(meeting), 0u);
        }
    }
}

TEST_F(DiscussionCommandsTest, InterruptRecordsOnlyWhatTheRouterStopped)
{
    bind();
    const json arguments{{"meetingId", "m1"}, {"memberId", "m1-a"}};
    ASSERT_TRUE(invoke(dispatcher_, "interrupt_member", arguments).resolved);
    EXPECT_EQ(persistence_->lines, std::vector<std::string>{"interrupt m1-a"});
    router_->interrupt_fails = true;
    const auto refused = invoke(dispatcher_, "interrupt_member", arguments);
    EXPECT_FALSE(refused.resolved);
    EXPECT_EQ(refused.value["message"], "The agent did not stop.");
    // Still the one line from the first interrupt: persistence hears of an interrupt only after
    // the router has agreed to it.
    EXPECT_EQ(persistence_->lines.size(), 1u);
}

TEST_F(DiscussionCommandsTest, WithoutARouterTheCommandsAnswerUnavailable)
{
    bind(false);
    const auto sent = invoke(dispatcher_, "send_to_all", send());
    EXPECT_EQ(sent.value["message"], "Discussion is unavailable.");
    // The Host's message was recorded before the router was looked for.
    EXPECT_EQ(recall_->entries("m1").size(), 1u);
    EXPECT_EQ(persistence_->lines, std::vector<std::string>{"host m1 Hi"});
    for (const auto* command : {"assign_floor", "interrupt_member"}) {
        const auto answer = invoke(dispatcher_, command, {{"meetingId", "m1"}, {"memberId", "m1-a"}});
        EXPECT_EQ(answer.value["message"], "Discussion is unavailable.");
    }
    // Neither of the refused commands added a line to the host message above.
    EXPECT_EQ(persistence_->lines.size(), 1u);
    EXPECT_EQ(operations_->running("m1"), 0u);
}

TEST_F(DiscussionCommandsTest, ARejoinWaitsForTheSendsWhileAnInterruptRunsBesideThem)
{
    bind();
    // Set before the sends start, as the router reads it while it answers them.
    router_->hold = true;
    // One script for two sends: whichever reaches the router first gets "Thinking", the other an
    // empty script. Both are held, so it does not matter which is which.
    router_->add({{reply("m1-a", "Thinking")}, {}});
    auto first = start("send_to_all", send());
    auto second = start("send_to_all", send("Also"));
    // The sends start on other threads; without this wait the rejoin could arrive before they are
    // counted and pass the guard.
    ASSERT_TRUE(test_support::eventually([&] { return operations_->running("m1") == 2; }));

    const json rejoin{{"meetingId", "m1"}, {"memberId", "m1-a"}, {"authMethod", "subscription"}};
    const auto refused = invoke(dispatcher_, "rejoin_meeting_member", rejoin);
    EXPECT_FALSE(refused.resolved);
    EXPECT_EQ(refused.value["message"], "Wait until the current activity finishes.");
    EXPECT_TRUE(invoke(dispatcher_, "interrupt_member", {{"meetingId", "m1"}, {"memberId", "m1-a"}}).resolved);
    // A zero wait only polls. The send is still open after the interrupt, because the scripted
    // interrupt() records the call and leaves the streams alone.
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);

    router_->release();
    EXPECT_TRUE(first.get().resolved);
    EXPECT_TRUE(second.get().resolved);
    EXPECT_EQ(operations_->running("m1"), 0u);
    // Past the guard: the rejoin service itself answers (the meeting is not in its cache).
    const auto accepted = invoke(dispatcher_, "rejoin_meeting_member", rejoin);
    // Only the guard's text is ruled out, so the test does not depend on what the service itself
    // answers.
    EXPECT_NE(accepted.value.value("message", ""), "Wait until the current activity finishes.");
}

TEST_F(DiscussionCommandsTest, EmitsLogTheirFieldsOnFailureAndADoneChunkOnceOnSuccess)
{
    bind();
    router_->add({{reply("m1-a", "Hi", true)}, {}});
    ASSERT_TRUE(invoke(dispatcher_, "send_to_all", send()).resolved);
    const json fields{{"subsystem", "discussion"}, {"meetingId", "m1"}, {"memberId", "m1-a"}, {"done", true}};
    ASSERT_EQ(log_->count("discussion:chunk:done:emitted"), 1u);
    EXPECT_EQ(log_->find("discussion:chunk:done:emitted")->meta, fields);

    // From here on the sink refuses events, while the log goes on capturing.
    sink_->set_failing(true);
    router_->add({{reply("m1-a", "Hi", true)}, {{"m1", "m1-a", "r1", 3, discussion::activity_update::Completed{}}}});
    // The command still resolves: events that cannot be delivered are logged and do not fail the
    // send.
    ASSERT_TRUE(invoke(dispatcher_, "send_to_all", send()).resolved);
    // The failure entry carries the same fields as the success entry, plus the error text.
    auto expected = fields;
    expected["error"] = "the window is gone";
    const auto failed = log_->find("discussion:chunk:emit:failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->meta, expected);
    // The single entry comes from the first send; a final chunk that was not delivered adds none.
    EXPECT_EQ(log_->count("discussion:chunk:done:emitted"), 1u);
    const auto activity = log_->find("discussion:activity:emit:failed");
    ASSERT_TRUE(activity);
    // The response id and the sequence 3 are those of the scripted activity.
    EXPECT_EQ(activity->meta,
              (json{{"subsystem", "discussion"},
                    {"meetingId", "m1"},
                    {"memberId", "m1-a"},
                    {"responseId", "r1"},
                    {"sequence", 3},
                    {"error", "the window is gone"}}));
}

}  // namespace
}  // namespace talvaro::commands::discussion_command_tests
