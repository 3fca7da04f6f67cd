/*
 * Drives the formation, termination and model configuration commands through a real dispatcher,
 * with doubles standing behind them. An invoked create_meeting reaches a scripted router, whose
 * statuses come back through a listener, turn into events in the recording sink and, where they
 * report a failure, into records in the persistence double. The mapping from status to failure
 * record is also tested directly, as a table. Each command test binds its commands to the
 * fixture's dispatcher before invoking them, and a scripted router must hold its statuses by then,
 * because it reads them during the call.
 */
#include "commands/formation_ipc_registration.hpp"
#include "commands/meeting_termination.hpp"
#include "commands/model_configuration.hpp"
#include "commands/testing/command_harness.hpp"
#include "commands/testing/recording_event_sink.hpp"
#include "core/task_runner.hpp"
#include "meeting_formation/model_configuration_service.hpp"
#include "meeting_transcript_persistence/meeting_persistence_services.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

namespace talvaro::commands::meeting_formation_command_tests {
namespace {

using json = nlohmann::json;
using testing::invoke;
namespace persistence = meeting_transcript_persistence;

// Leaves error_code and error_message unset, so a caller that needs them fills them in afterwards.
// The fixed updated_at lets the failure table expect an exact timestamp.
domain::OtherMeetingMemberStatus other_status(std::string member_id, domain::MeetingMemberStatus status)
{
    domain::OtherMeetingMemberStatus payload;
    payload.meeting_id = "m1";
    payload.member_id = std::move(member_id);
    payload.updated_at = "2026-01-01T00:00:01.000Z";
    payload.status = status;
    return payload;
}

// Gives the meeting shell at once and reports the scripted statuses, as the formation service's
// background preparation would.
class ScriptedFormationRouter final : public meeting_formation::MeetingFormationRouter {
public:
    core::Result<domain::Meeting, meeting_formation::MeetingFormationError>
    create_meeting(std::optional<std::string> subject, std::vector<domain::AgentMember> members,
                   std::optional<std::vector<domain::NewMeetingModelConfigurationSelection>> selections,
                   std::shared_ptr<const meeting_formation::MemberStatusListener> listener) override
    {
        // These fields are overwritten before the member check, so a refused call changes them
        // too. A test that wants the values of a successful call has to read them before it sends
        // a refused one.
        received_subject = subject;
        received_members = members.size();
        received_selections = selections.has_value();
        // The refusal comes before the listener loop, so a meeting without members reports no
        // status even when statuses are scripted.
        if (members.empty())
            return std::unexpected(meeting_formation::MeetingFormationError{"A meeting needs at least one agent"});
        // The listener runs on the calling thread before the meeting is returned. By the time
        // create_meeting answers, each scripted status has been handed over, in the order of the
        // vector.
        for (const auto& status : statuses)
            (*listener)(status);
        return meeting_;
    }
    core::Result<domain::MeetingMember, meeting_formation::MeetingFormationError>
    add_member(std::string_view, domain::AgentMember, std::optional<domain::SupportedModelConfigurations>) override
    {
        return std::unexpected(meeting_formation::MeetingFormationError{"not here"});
    }
    core::Result<void, meeting_formation::MeetingFormationError> release_member(const domain::MeetingMember&) override
    {
        return {};
    }
    std::optional<domain::Meeting> get_meeting(std::string_view meeting_id) override
    {
        // Knows the single id m1. Any other id gives nullopt, as for a meeting that does not
        // exist.
        if (meeting_id != meeting_.id)
            return std::nullopt;
        return meeting_;
    }

    // Built by a lambda that is called on the spot, so each router starts with its own meeting m1
    // that lists one member, m1-a, named Ada. Failure records take a listed member's name from
    // here; m1-x is deliberately absent, which makes it the unlisted member in the tests.
    domain::Meeting meeting_ = [] {
        domain::Meeting meeting;
        meeting.id = "m1";
        meeting.title = "Plan";
        domain::MeetingMember ada;
        ada.id = "m1-a";
        ada.agent_member.name = "Ada";
        meeting.members = {ada};
        return meeting;
    }();
    std::vector<domain::MeetingMemberStatusPayload> statuses;
    std::optional<std::string> received_subject;
    std::size_t received_members = 0;
    // Keeps just whether selections were passed, so a test can tell an omitted argument from a
    // given one but not look at its content.
    bool received_selections = false;
};

// Keeps the member failures it is given and answers the other calls with empty or successful
// results. The mutex guards failures_ because a record may be written on a task runner's thread
// while the test thread polls for it.
class RecordingFailures final : public persistence::ActiveMeetingPersistence {
public:
    using Error = persistence::PersistenceError;
    core::Result<std::optional<persistence::CreatedMeetingPersistenceMapping>, Error>
    create_meeting(const domain::Meeting&, const std::vector<std::string>&) override
    {
        return std::nullopt;
    }
    core::Result<std::optional<std::int64_t>, Error> resolve_added_meeting_member(const domain::MeetingMember&) override
    {
        return std::nullopt;
    }
    void attach_added_meeting_member(const persistence::AddedMeetingMemberAttachment&) override {}
    void attach_meeting(std::string_view, const persistence::CreatedMeetingPersistenceMapping&) override {}
    core::Result<void, Error> leave_meeting(const domain::Meeting&) override { return {}; }
    void record_host_message(std::string_view, std::string_view, std::string_view) override {}
    void record_reply_chunk(std::string_view, const persistence::VisibleReplyChunk&, std::string_view) override {}
    void record_reply_failure(std::string_view, std::string_view, std::string_view, std::string_view) override {}
    void record_interrupt(const domain::MeetingMember&, std::string_view, std::optional<std::string_view>) override {}
    void record_member_failure(const persistence::MemberFailure& failure) override
    {
        std::lock_guard lock(mutex_);
        failures_.push_back(failure);
    }
    void record_permission_outcome(const persistence::PermissionOutcome&) override {}
    persistence::ActiveMeetingPersistenceState get_state(std::string_view) override { return {}; }
    // Drops the listener and hands out 0 each time, so no persistence error is ever reported
    // through this double.
    std::uint64_t on_persistence_error(persistence::PersistenceErrorListener) override { return 0; }
    void remove_persistence_error_listener(std::uint64_t) override {}

    // Returns a copy made under the lock, so the caller can index it while another thread goes on
    // recording.
    std::vector<persistence::MemberFailure> failures() const
    {
        std::lock_guard lock(mutex_);
        return failures_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<persistence::MemberFailure> failures_;
};

// Checks the mapping without a dispatcher. A refused model brings the member's name in its own
// payload, while the other statuses carry just an id, which has to be looked up in the router's
// meeting: m1-a gives Ada, and m1-x, which is not listed, gives the fallback "Meeting member".
TEST(MemberFailure, NamesTheFailedMemberOrNone)
{
    using Status = domain::MeetingMemberStatus;
    ScriptedFormationRouter router;
    domain::ModelSelectionFailedStatus refused;
    refused.meeting_id = "m1";
    refused.member_id = "m1-a";
    refused.updated_at = "t1";
    refused.agent_member_name = "Ada";
    refused.error_message = "no such model";
    // Starts from the shared helper and adds the code and message, which the failed installation
    // in the table leaves out to show that both stay nullopt in the record.
    auto failed = other_status("m1-a", Status::SessionFailed);
    failed.error_code = domain::OtherMeetingMemberErrorCode::SessionFailed;
    failed.error_message = "crashed";

    struct Case {
        std::string_view name;
        domain::MeetingMemberStatusPayload payload;
        // Holds nullopt where the status is no failure and nothing may be recorded.
        std::optional<persistence::MemberFailure> expected;
    };
    // A refused model is recorded with status SessionFailed and told apart by its error code
    // ModelSelectionFailed. Joined, Preparing and Available yield no record, although they name
    // the same member m1-a as the failed session.
    const Case cases[] = {
        {"a refused model", refused,
         persistence::MemberFailure{"m1", "Ada", "t1", "no such model", Status::SessionFailed,
                                    domain::MeetingMemberErrorCode::ModelSelectionFailed}},
        {"a failed session of a listed member", failed,
         persistence::MemberFailure{"m1", "Ada", "2026-01-01T00:00:01.000Z", "crashed", Status::SessionFailed,
                                    domain::MeetingMemberErrorCode::SessionFailed}},
        {"a failed installation of an unlisted member", other_status("m1-x", Status::InstallationFailed),
         persistence::MemberFailure{"m1", "Meeting member", "2026-01-01T00:00:01.000Z", std::nullopt,
                                    Status::InstallationFailed, std::nullopt}},
        {"a joined member", other_status("m1-a", Status::Joined), std::nullopt},
        {"a preparing member", other_status("m1-a", Status::Preparing), std::nullopt},
        {"an available member", other_status("m1-a", Status::Available), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(member_failure(c.payload, router), c.expected);
    }
}

class FormationCommandsTest : public ::testing::Test {
protected:
    // A destructor's body runs before the members are destroyed, so the task runner is shut down
    // while the router, the persistence double and the sink still exist.
    ~FormationCommandsTest() override { tasks_->shutdown(); }

    std::shared_ptr<ScriptedFormationRouter> router_ = std::make_shared<ScriptedFormationRouter>();
    std::shared_ptr<RecordingFailures> persistence_ = std::make_shared<RecordingFailures>();
    std::shared_ptr<testing::RecordingEventSink> sink_ = std::make_shared<testing::RecordingEventSink>();
    std::shared_ptr<core::TaskRunner> tasks_ = std::make_shared<core::TaskRunner>();
    // Must stay above dispatcher_, which is initialised from it. Members are built in the order of
    // declaration and destroyed in reverse, so the dispatcher also goes first.
    core::TaskRunner runner_;
    CommandDispatcher dispatcher_{runner_};
};

TEST_F(FormationCommandsTest, CreateMeetingAnswersTheShellAndReportsEachStatus)
{
    // Two statuses with different outcomes: both must become events, but just the failed one may
    // become a record. Its member m1-x is not in the router's meeting, hence the name "Meeting
    // member" expected below.
    router_->statuses = {other_status("m1-a", domain::MeetingMemberStatus::Joined),
                         other_status("m1-x", domain::MeetingMemberStatus::SessionFailed)};
    bind_meeting_formation_commands(
        dispatcher_,
        std::make_shared<MeetingFormationCommandState>(MeetingFormationCommandState{router_, persistence_}),
        EventEmitter(sink_), tasks_);
    // The member goes through the domain's own JSON text, so the argument has the same form as the
    // serialised type and follows it when fields change.
    domain::AgentMember ada;
    ada.id = "a1";
    ada.name = "Ada";
    const auto answer =
        invoke(dispatcher_, "create_meeting", {{"members", json::array({json::parse(domain::to_json_text(ada))})}});
    ASSERT_TRUE(answer.resolved) << answer.value.dump();
    EXPECT_EQ(answer.value["id"], "m1");
    EXPECT_FALSE(router_->received_subject.has_value());
    EXPECT_FALSE(router_->received_selections);
    EXPECT_EQ(router_->received_members, 1u);

    // Read without waiting, since the router calls the listener before the command can answer. The
    // size is asserted first because events[1] is indexed next.
    const auto events = sink_->events_named("meeting-member-status-event");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].payload["status"], "session-failed");
    // The record may be written after the command has answered, so it is polled for. Waiting for
    // exactly one also shows that the joined status was not recorded by then.
    ASSERT_TRUE(test_support::eventually([&] { return persistence_->failures().size() == 1; }));
    EXPECT_EQ(persistence_->failures()[0].member_name, "Meeting member");

    // Uses the same binding again: the router's own error text has to reach the caller as the
    // message of the rejected command.
    const auto refused = invoke(dispatcher_, "create_meeting", {{"members", json::array()}});
    EXPECT_FALSE(refused.resolved);
    EXPECT_EQ(refused.value["message"], "A meeting needs at least one agent");
}

// The state is default constructed and holds no router. The empty member list would make the
// scripted router answer with a different message, so the expected text shows that the missing
// router is noticed first.
TEST_F(FormationCommandsTest, CreateMeetingWithoutARouterIsUnavailable)
{
    bind_meeting_formation_commands(dispatcher_, std::make_shared<MeetingFormationCommandState>(), EventEmitter(sink_),
                                    tasks_);
    const auto answer = invoke(dispatcher_, "create_meeting", {{"members", json::array()}});
    EXPECT_EQ(answer.value["message"], "Meeting Formation is unavailable.");
}

// Closes m1 and fails for any other id with two stages, so one double serves both outcomes.
class FailingClose final : public meeting_formation::MeetingTerminationOperations {
public:
    core::Result<void, domain::MeetingTerminationError> close_meeting(std::string_view meeting_id) override
    {
        if (meeting_id == "m1")
            return {};
        return std::unexpected(domain::MeetingTerminationError{
            {domain::MeetingTerminationStage::AgentSessions, domain::MeetingTerminationStage::RuntimeState}});
    }
};

// Success resolves with JSON null. A failure rejects with the stages written as their wire words
// and joined by a comma in the order of the error's list: AgentSessions, then RuntimeState, gives
// "agent-sessions, runtime-state".
TEST_F(FormationCommandsTest, CloseMeetingAnswersNullOrTheFailedSteps)
{
    bind_meeting_termination_commands(dispatcher_,
                                      std::make_shared<MeetingTerminationCommandState>(
                                          MeetingTerminationCommandState{std::make_shared<FailingClose>()}));
    const auto closed = invoke(dispatcher_, "close_meeting", {{"meetingId", "m1"}});
    EXPECT_TRUE(closed.resolved);
    EXPECT_TRUE(closed.value.is_null());
    const auto failed = invoke(dispatcher_, "close_meeting", {{"meetingId", "m2"}});
    EXPECT_FALSE(failed.resolved);
    EXPECT_EQ(failed.value["message"], "Meeting termination failed during agent-sessions, runtime-state");
}

TEST_F(FormationCommandsTest, ModelConfigurationsComeFromTheServiceAndTheTables)
{
    auto stored = meeting_transcript_persistence::create_meeting_persistence();
    ASSERT_TRUE(stored.has_value());
    auto service =
        std::make_shared<meeting_formation::DefaultModelConfigurationService>(stored->model_configuration_persistence);
    bind_model_configuration_commands(
        dispatcher_, std::make_shared<ModelConfigurationCommandState>(ModelConfigurationCommandState{service}));

    // No meeting was stored in the new persistence, so nothing is known about m1. The command
    // still answers, with a status instead of an error.
    const auto selected = invoke(dispatcher_, "get_selected_model_configurations", {{"meetingId", "m1"}});
    EXPECT_EQ(selected.value.dump(), R"({"status":"unavailable"})");

    const auto supported = invoke(dispatcher_, "get_supported_model_configurations", json::object());
    ASSERT_TRUE(supported.resolved);
    // Stops the test here if the count differs, because the loop indexes three entries. The
    // products must also arrive in the order of the array below.
    ASSERT_EQ(supported.value.size(), 3u);
    const std::string_view products[] = {"codex", "claude-code", "grok-build"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(products[i]);
        const auto& entry = supported.value[i];
        EXPECT_EQ(entry["agentProduct"], products[i]);
        // The result is dereferenced directly, so each name in products has to be one the parser
        // knows.
        const auto product = *domain::parse_agent_product_name(products[i]);
        EXPECT_EQ(entry["configurations"].size(),
                  domain::get_supported_model_configurations_for_agent_product(product).size());
        // Compares the serialised text, so a difference in key order counts as well as one in the
        // values.
        EXPECT_EQ(entry["defaultConfiguration"].dump(),
                  domain::to_json_text(domain::default_model_configuration(product)));
        std::vector<std::string> keys;
        for (const auto& [key, value] : entry.items())
            keys.push_back(key);
        // Comparing the whole key list catches an additional field, which the checks on single
        // fields above would let through.
        EXPECT_EQ(keys, (std::vector<std::string>{"agentProduct", "configurations", "defaultConfiguration"}));
    }
}

}  // namespace
}  // namespace talvaro::commands::meeting_formation_command_tests
