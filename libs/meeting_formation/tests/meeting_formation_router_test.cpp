/*
 * Follows a meeting from the plain steps of choosing models and building the shell to full runs in
 * which members join, fail, are added, are released or finish while the meeting closes. Many tests
 * use the fixture's service: they script or refuse members, create the meeting, wait for
 * completion and then read cache, payloads and log. Where a refusal or a delay has to come from a
 * neighbour, a small double replaces just that neighbour. Such a test builds its own router over
 * the fixture's cache and log, so whatever is left behind can be looked up in the usual place.
 */
#include "fake_formation_service.hpp"
#include "formation_test_support.hpp"
#include "meeting_formation/detail/meeting_shell.hpp"
#include "meeting_formation/detail/model_configuration_selection_resolution.hpp"
#include "meeting_formation/meeting_termination_service.hpp"
#include "support/must_happen.hpp"

#include <condition_variable>
#include <cstdio>
#include <future>
#include <set>
#include <system_error>
#include <variant>

namespace talvaro::meeting_formation::test {
namespace {

using namespace std::chrono_literals;
using domain::NewMeetingModelConfigurationSelection;
using Selections = std::optional<std::vector<NewMeetingModelConfigurationSelection>>;

domain::SupportedModelConfigurations default_of(domain::AgentProductName product)
{
    return domain::default_model_configuration(product);
}

// The name stays "Ada" whatever id is passed, which is why an error text that names this member
// ends in Ada.
domain::AgentMember without_product(std::string id)
{
    auto member = ada();
    member.id = std::move(id);
    member.agent_type.product.reset();
    return member;
}

// Each row is built to reach one particular refusal. Where the number of selections is not the
// point, it matches the number of members, since a mismatch has a refusal of its own.
TEST(ModelConfigurationSelectionResolution, RefusesEachBadSelectionWithItsText)
{
    const auto claude = default_of(domain::AgentProductName::ClaudeCode);
    const auto codex = default_of(domain::AgentProductName::Codex);
    // Changes the model alone. The product still matches the member, so the refusal has to come
    // from the combination and not from the product.
    auto unsupported = claude;
    unsupported.model = "no-such-model";
    struct Case {
        const char* name;
        std::vector<domain::AgentMember> members;
        Selections selections;
        const char* expected;
    };
    // A member without a product gets two different texts: without selections its product is asked
    // for, while with a selection the answer is that the selection is missing. The duplicate rows
    // show that a repeated member id is refused with or without selections.
    const Case cases[] = {
        {"no product without selections",
         {without_product("x")},
         std::nullopt,
         "Agent product is required for model selection"},
        {"empty with members",
         {ada()},
         std::vector<NewMeetingModelConfigurationSelection>{},
         "Invalid model configuration selections"},
        {"duplicate",
         {ada(), linus()},
         std::vector<NewMeetingModelConfigurationSelection>{{"ada", claude}, {"ada", claude}},
         "Duplicate model configuration"},
        {"same member twice without selections", {ada(), ada()}, std::nullopt, "Duplicate model configuration"},
        {"fewer",
         {ada(), linus()},
         std::vector<NewMeetingModelConfigurationSelection>{{"ada", claude}},
         "Invalid model configuration selections"},
        {"more",
         {ada()},
         std::vector<NewMeetingModelConfigurationSelection>{{"ada", claude}, {"linus", codex}},
         "Invalid model configuration selections"},
        {"unknown member",
         {ada(), linus()},
         std::vector<NewMeetingModelConfigurationSelection>{{"ada", claude}, {"nobody", codex}},
         "Missing model configuration selection"},
        {"member without product",
         {without_product("x")},
         std::vector<NewMeetingModelConfigurationSelection>{{"x", claude}},
         "Missing model configuration selection"},
        {"other product",
         {ada()},
         std::vector<NewMeetingModelConfigurationSelection>{{"ada", codex}},
         "Unsupported model configuration selection"},
        {"unsupported combination",
         {ada()},
         std::vector<NewMeetingModelConfigurationSelection>{{"ada", unsupported}},
         "Unsupported model configuration selection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto resolved = resolve_model_configuration_selections(c.members, c.selections);
        // Ends the test at the first case that resolves, because error() may not be read on a
        // result that holds a value.
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error().message, c.expected);
    }
}

TEST(ModelConfigurationSelectionResolution, DefaultsWithoutSelectionsAndMemberOrderWithThem)
{
    auto defaults = resolve_model_configuration_selections({ada(), linus(), grace()}, std::nullopt);
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(
        *defaults,
        (std::vector{default_of(domain::AgentProductName::ClaudeCode), default_of(domain::AgentProductName::Codex),
                     default_of(domain::AgentProductName::GrokBuild)}));
    // The selections are given as linus, ada and come back in the order of the members, so
    // position 0 holds ada's product.
    auto chosen = resolve_model_configuration_selections(
        {ada(), linus()},
        std::vector<NewMeetingModelConfigurationSelection>{{"linus", default_of(domain::AgentProductName::Codex)},
                                                           {"ada", default_of(domain::AgentProductName::ClaudeCode)}});
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->at(0).agent_product, domain::AgentProductName::ClaudeCode);
    // No members and no selections: nothing to resolve; the shell refuses later.
    EXPECT_TRUE(resolve_model_configuration_selections({}, std::vector<NewMeetingModelConfigurationSelection>{}));
}

std::string hex(std::uint64_t value)
{
    // A 64-bit value has at most 16 hex digits, and one more place holds the terminating zero.
    char text[17];
    // Gives lower case without leading zeros, so 16 becomes "10". The cast fits the argument to
    // %llx on platforms where uint64_t is another type.
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

TEST(MeetingShell, IdsCountInHexAndARefusedEmptyMeetingTakesNoNumber)
{
    // The counter is shared by the whole process and other tests advance it too, so expectations
    // are relative to the value found here.
    const auto start = meeting_sequence.load();
    EXPECT_EQ(create_meeting_shell(std::nullopt, {}, {}).error().message, "A meeting needs at least one agent");
    // The empty member list is refused before a number is taken.
    EXPECT_EQ(meeting_sequence.load(), start);
    std::vector<domain::Meeting> shells;
    // Seventeen numbers in a row pass through each last hex digit and one carry. From a start of 0
    // the last id ends in "-10", where decimal counting would give "-16".
    for (int i = 0; i < 17; ++i)
        shells.push_back(create_meeting_shell(std::nullopt, {ada(), linus()}, {}).value());
    EXPECT_TRUE(shells[0].id.ends_with("-" + hex(start)));
    EXPECT_TRUE(shells[16].id.ends_with("-" + hex(start + 16)));
    EXPECT_TRUE(shells[0].id.starts_with("meeting-"));
    // Member numbers start at 1, while positions in the vector start at 0.
    EXPECT_EQ(shells[0].members[0].id, shells[0].id + "-member-1");
    EXPECT_EQ(shells[0].members[1].id, shells[0].id + "-member-2");
    EXPECT_EQ(shells[0].members[1].model_configuration, default_of(domain::AgentProductName::Codex));
    EXPECT_EQ(shells[0].status, domain::MeetingStatus::Forming);
    EXPECT_FALSE(shells[0].subject);

    // Past the member check the number is taken, also when a member then fails.
    const auto before = meeting_sequence.load();
    // The text ends with the agent's name and not with its id "x".
    EXPECT_EQ(create_meeting_shell(std::nullopt, {without_product("x")}, {}).error().message,
              "Agent product is required for model selection: Ada");
    EXPECT_EQ(meeting_sequence.load(), before + 1);
}

class MeetingFormationRouterTest : public FormationFixture {
protected:
    // A meeting created while the sandbox refuses to begin it.
    core::Result<domain::Meeting, MeetingFormationError> create_with_refusing_sandbox();
};

// The start blocks until it is stopped, so the member cannot finish while the checks run and the
// Preparing and Forming states hold without a race.
TEST_F(MeetingFormationRouterTest, CreateMeetingAnswersTheFormingShellAtOnce)
{
    AgentScript slow;
    slow.start_blocks_until_stop = true;
    script("Ada", slow);
    auto meeting = create({ada()});
    EXPECT_EQ(meeting.status, domain::MeetingStatus::Forming);
    EXPECT_EQ(meeting.subject, "Subject");
    ASSERT_EQ(meeting.members.size(), 1u);
    EXPECT_EQ(meeting.members[0].status, domain::MeetingMemberStatus::Preparing);
    // The shell is in the cache by the time the call returns, equal to the answer the caller gets.
    EXPECT_EQ(cached(meeting.id), meeting);
    EXPECT_TRUE(log_->contains("formation:createMeeting:start"));
    EXPECT_TRUE(log_->contains("formation:createMeeting:shell-returned"));
    // The preparation runs on: the shutdown of the runner stops the member's client.
}

// Covers three outcomes in one meeting: Ada joins, Linus fails at the choice of model after his
// client was made, and Grace fails because no client can be made. A single joined member makes the
// meeting Active.
TEST_F(MeetingFormationRouterTest, ThreeMembersJoinOrFailWithTheirPayloadsAndTheMeetingEndsActive)
{
    AgentScript refused_model;
    // This text must not reach the listener; a fixed sentence replaces it in the payload expected
    // for Linus.
    refused_model.model_error = AgentClientError(AgentClientErrorCode::ModelSelectionFailure, "model refused");
    script("Linus", refused_model);
    // Refused in the factory, so Grace has no client to stop. Her error text is passed on
    // unchanged.
    refuse("Grace", AgentClientError(AgentClientErrorCode::UnavailableRuntime, "Grok is not installed"));
    auto meeting = create({ada(), linus(), grace()});
    ASSERT_TRUE(wait_complete());
    ASSERT_TRUE(sink_.wait_for(3));

    const auto final_meeting = cached(meeting.id);
    EXPECT_EQ(final_meeting.status, domain::MeetingStatus::Active);
    const auto& joined = final_meeting.members[0];
    EXPECT_EQ(joined.status, domain::MeetingMemberStatus::Joined);
    EXPECT_EQ(joined.agent_session_id, "session-" + joined.id);
    EXPECT_EQ(joined.joined_at, joined.updated_at);
    EXPECT_TRUE(sessions_->get(*joined.agent_session_id));

    std::map<std::string, domain::MeetingMemberStatusPayload> by_member;
    // Members are prepared in parallel, so payloads can arrive in any order and are looked up by
    // member id. The visit works for either alternative because both have a member_id. Three
    // entries in the map mean that each member reported.
    for (const auto& payload : sink_.payloads())
        std::visit([&](const auto& p) { by_member.insert_or_assign(p.member_id, payload); }, payload);
    ASSERT_EQ(by_member.size(), 3u);

    domain::OtherMeetingMemberStatus ada_expected;
    ada_expected.meeting_id = meeting.id;
    ada_expected.member_id = joined.id;
    ada_expected.agent_session_id = joined.agent_session_id;
    ada_expected.joined_at = joined.joined_at;
    ada_expected.updated_at = *joined.updated_at;
    ada_expected.status = domain::MeetingMemberStatus::Joined;
    // Compares the whole payload, so an error code or message left on a joined member would fail.
    EXPECT_EQ(std::get<domain::OtherMeetingMemberStatus>(by_member.at(joined.id)), ada_expected);

    const auto& refused = final_meeting.members[1];
    // A refused model has a payload type of its own, which also carries the agent's name and the
    // configuration that was refused.
    domain::ModelSelectionFailedStatus linus_expected;
    linus_expected.meeting_id = meeting.id;
    linus_expected.member_id = refused.id;
    linus_expected.updated_at = *refused.updated_at;
    linus_expected.agent_member_name = "Linus";
    linus_expected.error_message = "The Agent rejected the selected model configuration.";
    linus_expected.model_configuration = default_of(domain::AgentProductName::Codex);
    EXPECT_EQ(std::get<domain::ModelSelectionFailedStatus>(by_member.at(refused.id)), linus_expected);
    // Linus's client had been made before the model was refused, so the failed preparation has to
    // stop it, and exactly once.
    EXPECT_EQ(client("Linus")->stops(), 1u);

    const auto& missing = final_meeting.members[2];
    EXPECT_EQ(missing.status, domain::MeetingMemberStatus::InstallationFailed);
    domain::OtherMeetingMemberStatus grace_expected;
    grace_expected.meeting_id = meeting.id;
    grace_expected.member_id = missing.id;
    grace_expected.updated_at = *missing.updated_at;
    grace_expected.status = domain::MeetingMemberStatus::InstallationFailed;
    grace_expected.error_code = domain::OtherMeetingMemberErrorCode::InstallationFailed;
    grace_expected.error_message = "Grok is not installed";
    EXPECT_EQ(std::get<domain::OtherMeetingMemberStatus>(by_member.at(missing.id)), grace_expected);

    // Timing lines: one start and one outcome per member, then the meeting's completion.
    EXPECT_EQ(log_->count("formation:member:prepare:start"), 3u);
    EXPECT_EQ(log_->count("formation:member:prepare:ok"), 1u);
    EXPECT_EQ(log_->count("formation:member:prepare:fail"), 2u);
    const auto complete = log_->find("formation:createMeeting:complete")->meta;
    EXPECT_EQ(complete["status"], "active");
    EXPECT_EQ(complete["memberCount"], 3);
    EXPECT_EQ(complete["subsystem"], "formation");
    EXPECT_TRUE(complete.contains("elapsedMs"));
    // Either failed member may have logged first, so the expected status is chosen by the member
    // id found in this entry.
    const auto fail = log_->find("formation:member:prepare:fail")->meta;
    EXPECT_TRUE(fail.contains("error"));
    EXPECT_EQ(fail["status"], fail["memberId"] == refused.id ? "session-failed" : "installation-failed");
}

// The three cases share one fixture and one agent name. Each creates a meeting of its own, so the
// results are read by that meeting's id.
TEST_F(MeetingFormationRouterTest, MembersThatAllFailLeaveTheMeetingBlockedWithTheirCodes)
{
    struct Case {
        AgentClientErrorCode code;
        domain::MeetingMemberStatus status;
        domain::MeetingMemberErrorCode error_code;
    };
    const Case cases[] = {
        {AgentClientErrorCode::AuthRequired, domain::MeetingMemberStatus::SessionFailed,
         domain::MeetingMemberErrorCode::AuthRequired},
        {AgentClientErrorCode::Cancelled, domain::MeetingMemberStatus::SessionFailed,
         domain::MeetingMemberErrorCode::SessionFailed},
        {AgentClientErrorCode::StreamFailure, domain::MeetingMemberStatus::SessionFailed,
         domain::MeetingMemberErrorCode::SessionFailed},
    };
    for (const auto& c : cases) {
        AgentScript failing;
        failing.start_error = AgentClientError(c.code, "start failed");
        // Replaces the script of the previous case; the factory reads it when the next client is
        // made.
        script("Ada", failing);
        // Without this the completion line of the previous case would end the wait below at once.
        log_->clear();
        auto meeting = create({ada()});
        ASSERT_TRUE(wait_complete());
        const auto final_meeting = cached(meeting.id);
        EXPECT_EQ(final_meeting.status, domain::MeetingStatus::Blocked);
        EXPECT_EQ(final_meeting.members[0].status, c.status);
        EXPECT_EQ(final_meeting.members[0].error_code, c.error_code);
        EXPECT_EQ(final_meeting.members[0].error_message, "start failed");
    }
}

TEST_F(MeetingFormationRouterTest, MembersArePreparedInParallel)
{
    // Each start waits until all three have entered: prepared one after another, the first
    // start would give up and its member fail.
    auto latch = std::make_shared<Latch>(3);
    AgentScript waiting;
    // Captures the latch by shared pointer, so the copies of the script given to the three clients
    // wait on the same one.
    waiting.on_start = [latch]() -> std::optional<AgentClientError> {
        // The limit turns a sequential preparation into a failed member instead of a test that
        // hangs.
        if (latch->arrive_and_wait(5s))
            return std::nullopt;
        return AgentClientError(AgentClientErrorCode::StreamFailure, "started alone");
    };
    for (auto name : {"Ada", "Linus", "Grace"})
        script(name, waiting);
    auto meeting = create({ada(), linus(), grace()});
    ASSERT_TRUE(wait_complete(test_support::kMustHappen));
    for (const auto& member : cached(meeting.id).members)
        EXPECT_EQ(member.status, domain::MeetingMemberStatus::Joined) << member.error_message.value_or("");
}

// Four members vary product and sign-in method so that the request for the stored key can be
// compared side by side.
TEST_F(MeetingFormationRouterTest, TheMemberIsBuiltWithItsContextAndTheStoredKeyOnlyWhereItApplies)
{
    auto keyed_ada = ada();
    keyed_ada.auth_method = domain::AgentAuthMethod::ApiKey;
    auto keyed_linus = linus();
    keyed_linus.auth_method = domain::AgentAuthMethod::ApiKey;
    auto keyed_grace = grace();
    keyed_grace.auth_method = domain::AgentAuthMethod::ApiKey;
    auto subscribed_ada = ada();
    // Needs an id of its own because a repeated agent id is refused as a duplicate configuration.
    // The name stays Ada, so the requests below cannot be told apart by name.
    subscribed_ada.id = "ada-2";
    subscribed_ada.auth_method = domain::AgentAuthMethod::Subscription;
    auto meeting = create({keyed_ada, keyed_linus, keyed_grace, subscribed_ada});
    ASSERT_TRUE(wait_complete());
    std::map<std::string, testing::FakeAgentClientFactory::Request> by_member;
    // The requests come from parallel preparations, so they are sorted by meeting member id and
    // not by arrival.
    for (const auto& request : factory_->requests())
        by_member.insert_or_assign(request.options.interaction_context->meeting_member_id, request);
    ASSERT_EQ(by_member.size(), 4u);
    // With the ApiKey method the Claude Code and Grok Build members ask for the stored key and the
    // Codex member does not. The fourth member is Claude Code again, but with Subscription, and
    // asks for none.
    EXPECT_TRUE(by_member.at(meeting.members[0].id).stored_api_key);
    EXPECT_FALSE(by_member.at(meeting.members[1].id).stored_api_key);
    EXPECT_TRUE(by_member.at(meeting.members[2].id).stored_api_key);
    EXPECT_FALSE(by_member.at(meeting.members[3].id).stored_api_key);
    // Position 2 is Grace. The last two fields of the context are the provider and the product in
    // their text form.
    const auto context = *by_member.at(meeting.members[2].id).options.interaction_context;
    EXPECT_EQ(
        context,
        (agent_client::MeetingInteractionContext{meeting.id, meeting.members[2].id, "Grace", "xai", "grok-build"}));
    // The initial prompt is the member's standing instructions.
    EXPECT_TRUE(client("Grace")->start_instructions().has_value());
}

// Calls the service directly, because the router's own selection check refuses a product mismatch
// earlier. The shell is built with valid defaults and the member is changed afterwards.
TEST_F(MeetingFormationRouterTest, AMemberWhoseConfigurationNamesAnotherProductFailsBeforeAnyClientIsMade)
{
    auto meeting = create_meeting_shell(std::nullopt, {ada()}, {}).value();
    auto member = meeting.members[0];
    member.model_configuration = default_of(domain::AgentProductName::Codex);
    // The empty braces make a stop token without a stop state, so no stop can be requested through
    // it.
    auto prepared = service_->prepare_member(meeting, member, {});
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message(), "Invalid Meeting Member model configuration");
    EXPECT_EQ(prepared.error().code(), AgentClientErrorCode::ModelSelectionFailure);
    // The refusal came before the factory was asked, so there is no client or session to undo.
    EXPECT_TRUE(factory_->requests().empty());
}

TEST_F(MeetingFormationRouterTest, AddMemberNumbersAfterTheMembersAndReturnsThePreparedMember)
{
    EXPECT_EQ(router_->add_member("meeting-none", ada(), std::nullopt).error().message,
              "Meeting not found: meeting-none");
    auto meeting = create({ada(), linus(), grace()});
    ASSERT_TRUE(wait_complete());
    auto added = router_->add_member(
        meeting.id, agent("alan", "Alan", domain::AgentProvider::Anthropic, domain::AgentProductName::ClaudeCode),
        std::nullopt);
    ASSERT_TRUE(added.has_value());
    // Three members were there before, so the new one is number 4 and sits at position 3.
    EXPECT_EQ(added->id, meeting.id + "-member-4");
    EXPECT_EQ(added->status, domain::MeetingMemberStatus::Joined);
    // Unlike a member of the first formation, an added one comes back without a joined_at stamp.
    EXPECT_FALSE(added->joined_at);
    EXPECT_EQ(cached(meeting.id).members.at(3), *added);
    // Still the three payloads of the creation: an added member is reported through the return
    // value and not to that listener.
    EXPECT_EQ(sink_.payloads().size(), 3u);

    refuse("Bea", AgentClientError(AgentClientErrorCode::AuthRequired, "sign in"));
    auto failed = router_->add_member(
        meeting.id, agent("bea", "Bea", domain::AgentProvider::Anthropic, domain::AgentProductName::ClaudeCode),
        std::nullopt);
    // A failed preparation is no error of add_member. The call succeeds, and the member is stored
    // with its failed status and error code.
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->status, domain::MeetingMemberStatus::SessionFailed);
    EXPECT_EQ(failed->error_code, domain::MeetingMemberErrorCode::AuthRequired);
    EXPECT_EQ(cached(meeting.id).members.at(4), *failed);
}

TEST_F(MeetingFormationRouterTest, ReleaseMemberStopsTheSessionAndClearsOnlyItsId)
{
    auto meeting = create({ada()});
    ASSERT_TRUE(wait_complete());
    // A copy from before the release; it still holds the session id that is looked up in the
    // registry further down.
    const auto member = cached(meeting.id).members[0];
    ASSERT_TRUE(router_->release_member(member).has_value());
    EXPECT_EQ(client("Ada")->stops(), 1u);
    auto released = cached(meeting.id).members[0];
    EXPECT_FALSE(released.agent_session_id);
    // Only the session id goes. The status stays Joined, so it alone does not tell whether a
    // session is still running.
    EXPECT_EQ(released.status, domain::MeetingMemberStatus::Joined);
    EXPECT_FALSE(sessions_->get(*member.agent_session_id));
    // Without a session nothing is stopped.
    ASSERT_TRUE(router_->release_member(released).has_value());
    EXPECT_EQ(client("Ada")->stops(), 1u);
    EXPECT_FALSE(router_->get_meeting("meeting-none"));
}

// A sandbox that refuses every meeting.
class RefusingSandbox final : public common_skills::SharedDirectorySandboxService {
public:
    std::vector<std::string> shared_directories() override { return {}; }
    core::Result<void, common_skills::SharedDirectoryError>
    begin_meeting(std::string_view, const std::optional<std::vector<std::string>>&) override
    {
        // The kind and the text are what the tests below look for at the end of the error chain.
        return std::unexpected(common_skills::SharedDirectoryError{std::errc::permission_denied, "sandbox refused"});
    }
    std::vector<std::string> meeting_directories(std::string_view) override { return {}; }
    void finish_meeting(std::string_view) override {}
    core::Result<void, common_skills::SharedDirectoryError> replace(const std::vector<std::string>&) override
    {
        return {};
    }
    core::Result<void, common_skills::SharedDirectoryError> remove(std::string_view) override { return {}; }
};

core::Result<domain::Meeting, MeetingFormationError> MeetingFormationRouterTest::create_with_refusing_sandbox()
{
    auto service = DefaultMeetingFormationService::with_components(
        factory_, sessions_, std::make_shared<RefusingSandbox>(),
        std::make_shared<common_skills::CommonSkillsServiceImplementation>(), log_);
    // The router can be local because the refusal comes before any preparation is handed to the
    // runner. It works without persistence and without a listener.
    DefaultMeetingFormationRouter router(service, cache_, nullptr, tasks_, log_);
    return router.create_meeting(std::nullopt, {ada()}, std::nullopt, nullptr);
}

// The cache is counted from inside with_meetings, as no id comes back that could be looked up.
TEST_F(MeetingFormationRouterTest, ARefusedBeginLeavesNoCacheEntryAndNoFormationLine)
{
    auto meeting = create_with_refusing_sandbox();
    ASSERT_FALSE(meeting);
    EXPECT_EQ(meeting.error().message, "sandbox refused");
    EXPECT_EQ(cache_->with_meetings([](auto& meetings) { return meetings.size(); }), 0u);
    EXPECT_FALSE(log_->contains("formation:createMeeting:start"));
}

// The router's error wraps the service's error, so a caller can branch on the kind or go down to
// the code beneath it. The sandbox refusal shows up there as UnavailableRuntime.
TEST_F(MeetingFormationRouterTest, ARefusedBeginKeepsTheServiceErrorAsItsCause)
{
    auto meeting = create_with_refusing_sandbox();
    ASSERT_FALSE(meeting);
    EXPECT_EQ(meeting.error().kind, MeetingFormationErrorKind::Session);
    const auto* cause = std::get_if<AgentClientError>(&meeting.error().cause);
    // get_if gives null when the variant holds another alternative, so the test has to stop here
    // before the pointer is used.
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->code(), AgentClientErrorCode::UnavailableRuntime);
}

TEST_F(MeetingFormationRouterTest, ARefusedBeginKeepsTheSandboxErrorUnderTheServiceError)
{
    auto meeting = create_with_refusing_sandbox();
    ASSERT_FALSE(meeting);
    // This pointer and the one below lead into the error held by meeting, which has to stay alive
    // while they are used.
    const auto* session = std::get_if<AgentClientError>(&meeting.error().cause);
    ASSERT_NE(session, nullptr);
    ASSERT_NE(session->cause(), nullptr);
    const auto* sandbox = std::get_if<common_skills::SharedDirectoryError>(session->cause());
    ASSERT_NE(sandbox, nullptr);
    EXPECT_EQ(sandbox->kind, std::errc::permission_denied);
    EXPECT_EQ(sandbox->message, "sandbox refused");
}

// An empty meeting and a member without a product are both InvalidMembers, while a selection list
// that does not fit the members is InvalidModelSelection.
TEST(MeetingFormationErrorKinds, OwnRefusalsNameWhatWasRefused)
{
    EXPECT_EQ(create_meeting_shell(std::nullopt, {}, {}).error().kind, MeetingFormationErrorKind::InvalidMembers);
    EXPECT_EQ(create_meeting_shell(std::nullopt, {without_product("x")}, {}).error().kind,
              MeetingFormationErrorKind::InvalidMembers);
    EXPECT_EQ(resolve_model_configuration_selections({ada()}, std::vector<NewMeetingModelConfigurationSelection>{})
                  .error()
                  .kind,
              MeetingFormationErrorKind::InvalidModelSelection);
}

// The real formation service, except that a prepared member is handed back only once the test
// opens the gate.
class GatedFormationService final : public MeetingFormationService {
public:
    explicit GatedFormationService(std::shared_ptr<MeetingFormationService> inner) : inner_(std::move(inner)) {}

    core::Result<void, AgentClientError> begin_meeting(std::string_view id) override
    {
        return inner_->begin_meeting(id);
    }
    void cancel_meeting_start(std::string_view id) override { inner_->cancel_meeting_start(id); }
    core::Result<std::vector<std::string>, AgentClientError>
    shared_directories_for_meeting(std::string_view id) override
    {
        return inner_->shared_directories_for_meeting(id);
    }
    core::Result<void, AgentClientError> begin_resumed_meeting(std::string_view id,
                                                               const std::vector<std::string>& directories) override
    {
        return inner_->begin_resumed_meeting(id, directories);
    }
    core::Result<domain::MeetingMember, AgentClientError>
    prepare_member(const domain::Meeting& meeting, const domain::MeetingMember& member, std::stop_token stop) override
    {
        // The real preparation finishes first, so the session is already registered when
        // wait_prepared returns.
        auto prepared = inner_->prepare_member(meeting, member, std::move(stop));
        // A promise can be fulfilled only once, so one instance serves a single prepare_member
        // call; a second would throw here.
        prepared_.set_value();
        // The wait is bounded and checked with EXPECT, so a gate that stays shut is reported as a
        // failure and the thread still ends.
        EXPECT_EQ(gate_.wait_for(test_support::kMustHappen), std::future_status::ready);
        return prepared;
    }
    core::Result<domain::MeetingMember, AgentClientError>
    prepare_member_with_recall(const domain::Meeting& meeting, const domain::MeetingMember& member,
                               std::vector<domain::MeetingRecallEntry> recall, std::stop_token stop) override
    {
        // Not gated; the delay applies to prepare_member alone.
        return inner_->prepare_member_with_recall(meeting, member, std::move(recall), std::move(stop));
    }
    core::Result<void, AgentClientError> release_member(const domain::MeetingMember& member) override
    {
        return inner_->release_member(member);
    }
    std::vector<std::string> abandon_meeting(const domain::Meeting& meeting) override
    {
        return inner_->abandon_meeting(meeting);
    }

    bool wait_prepared() { return prepared_future_.wait_for(test_support::kMustHappen) == std::future_status::ready; }
    void open_gate() { open_.set_value(); }

private:
    std::shared_ptr<MeetingFormationService> inner_;
    std::promise<void> prepared_;
    // Taken from the promise above, which therefore has to be declared first. The same holds for
    // the gate and its promise below.
    std::future<void> prepared_future_ = prepared_.get_future();
    std::promise<void> open_;
    std::shared_future<void> gate_ = open_.get_future().share();
};

// The close falls between two steps of add_member: the new member has a running session but is not
// in the cache yet. Closing cannot know of that session, so add_member has to release it once it
// sees that the meeting is closed.
TEST_F(MeetingFormationRouterTest, AMemberPreparedWhileTheMeetingClosesIsReleasedAndNotStored)
{
    auto meeting = create({ada()});
    ASSERT_TRUE(wait_complete());
    // Wraps the fixture's service, so both routers share the same sessions, clients and cache.
    auto gated = std::make_shared<GatedFormationService>(service_);
    DefaultMeetingFormationRouter router(gated, cache_, nullptr, tasks_, log_);
    // Empty until the thread has assigned it, and read only after the join, so it needs no lock.
    std::optional<core::Result<domain::MeetingMember, MeetingFormationError>> added;
    // add_member blocks at the gate and therefore needs a thread of its own. If an ASSERT leaves
    // the test early, the jthread joins in its destructor, and the bounded gate wait lets that
    // join finish.
    std::jthread adding([&] {
        added = router.add_member(
            meeting.id, agent("alan", "Alan", domain::AgentProvider::Anthropic, domain::AgentProductName::ClaudeCode),
            std::nullopt);
    });
    ASSERT_TRUE(gated->wait_prepared());
    const auto session_id = "session-" + meeting.id + "-member-2";
    // Makes sure that there is something to release; without a session the later checks would
    // prove nothing.
    ASSERT_TRUE(sessions_->get(session_id));

    MeetingTerminationService termination(
        cache_, service_, meeting_transcript_persistence::create_meeting_persistence()->active_meeting_persistence,
        std::make_shared<ActiveMeetingRecall>());
    // Closes the meeting while the gate still holds the new member back.
    ASSERT_TRUE(termination.close_meeting(meeting.id).has_value());
    // Taken after the close and before the gate opens, so the comparison further down shows
    // whether the late member changed the closed meeting.
    const auto as_closed = cached(meeting.id);
    gated->open_gate();
    adding.join();

    // Two levels: the optional says that the call returned, the result inside says that it
    // succeeded.
    ASSERT_TRUE(added.has_value() && added->has_value());
    EXPECT_EQ((*added)->status, domain::MeetingMemberStatus::Joined);
    // The caller still gets the member as Joined, but without a session id, because that session
    // has been released.
    EXPECT_FALSE((*added)->agent_session_id);
    EXPECT_EQ(client("Alan")->stops(), 1u);
    EXPECT_FALSE(sessions_->get(session_id));
    // Ada's session was ended by the close and Alan's by the late release, so none remains.
    EXPECT_EQ(sessions_->size(), 0u);
    EXPECT_EQ(cached(meeting.id), as_closed);
    // The close was complete: a second one finds nothing left to do.
    ASSERT_TRUE(termination.close_meeting(meeting.id).has_value());
    EXPECT_EQ(client("Alan")->stops(), 1u);
}

// Begin has already succeeded when handing over the preparation fails, so the router has to take
// back both the cache entry and the start of the meeting.
TEST_F(MeetingFormationRouterTest, ACreationWhosePreparationCannotStartFailsAndLeavesNothingBehind)
{
    auto fake = std::make_shared<FakeFormationService>();
    auto stopped = std::make_shared<core::TaskRunner>();
    // A runner that has been shut down takes no more work, which makes the hand-over fail without
    // any race.
    stopped->shutdown();
    DefaultMeetingFormationRouter router(fake, cache_, nullptr, stopped, log_);
    auto meeting = router.create_meeting(std::nullopt, {ada()}, std::nullopt, sink_.listener());
    ASSERT_FALSE(meeting);
    EXPECT_EQ(meeting.error().message, "the application is shutting down");
    EXPECT_EQ(cache_->with_meetings([](auto& meetings) { return meetings.size(); }), 0u);
    const auto warned = log_->find("formation:createMeeting:prepare:not-started");
    ASSERT_TRUE(warned);
    EXPECT_EQ(warned->level, logging::LogLevel::Warn);
    // The caller gets no meeting back, so the log entry is the place to learn the id and compare
    // it with the cancelled start.
    const std::string meeting_id = warned->meta["meetingId"];
    EXPECT_EQ(fake->cancelled_starts(), std::vector<std::string>{meeting_id});
    EXPECT_FALSE(log_->contains("formation:createMeeting:shell-returned"));
    // The fake notes a recall list for each preparation, even an empty one, so an empty record
    // means that no preparation was entered.
    EXPECT_TRUE(fake->recalls().empty()) << "no member was prepared";
}

// A thread that cannot be started costs only its own member: the others still join, and the
// meeting completes with the status that follows from the rest.
TEST_F(MeetingFormationRouterTest, AMemberWhoseThreadCannotStartFailsWithTheSystemsReason)
{
    const auto refusal = std::make_error_code(std::errc::resource_unavailable_try_again);
    struct Case {
        const char* name;
        std::set<int> refused;  // the members, by position, that get no thread
        domain::MeetingStatus status;
    };
    const Case cases[] = {
        {"one of two", {1}, domain::MeetingStatus::Active},
        {"both", {0, 1}, domain::MeetingStatus::Blocked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_->clear();
        PayloadSink sink;
        // Shared and atomic, so copies of the start function go on with the same count. A new
        // counter per case makes the positions begin at 0 again.
        auto asked = std::make_shared<std::atomic<int>>(0);
        core::ThreadStart start = [asked, refused = c.refused,
                                   refusal](std::string_view name,
                                            core::ThreadBody body) -> core::Result<std::jthread, std::error_code> {
            // The count before the increment is the member's position. With {1}, ada gets 0 and a
            // real thread, and linus gets 1 and the refusal.
            if (refused.contains((*asked)++))
                return std::unexpected(refusal);
            // The members that are not refused run on real threads through the normal start.
            return core::start_thread(name, std::move(body));
        };
        DefaultMeetingFormationRouter router(service_, cache_, nullptr, tasks_, log_, start);
        auto meeting = router.create_meeting(std::nullopt, {ada(), linus()}, std::nullopt, sink.listener()).value();
        // The log was cleared at the top of the loop, so this is the completion of the current
        // case.
        ASSERT_TRUE(wait_complete());
        // A member without a thread still reports to the listener, so two payloads are due in both
        // cases.
        ASSERT_TRUE(sink.wait_for(2));
        const auto formed = cached(meeting.id);
        EXPECT_EQ(formed.status, c.status);
        for (int i = 0; i < 2; ++i) {
            const auto& member = formed.members[static_cast<std::size_t>(i)];
            SCOPED_TRACE(member.id);
            if (!c.refused.contains(i)) {
                EXPECT_EQ(member.status, domain::MeetingMemberStatus::Joined);
                continue;
            }
            EXPECT_EQ(member.status, domain::MeetingMemberStatus::SessionFailed);
            EXPECT_EQ(member.error_code, domain::MeetingMemberErrorCode::SessionFailed);
            // The text is the system's own message for the error code, so it is computed here and
            // not written out.
            EXPECT_EQ(member.error_message, refusal.message());
            EXPECT_FALSE(member.agent_session_id);
        }
        // One fail line per refused member: 1 in the first case and 2 in the second.
        EXPECT_EQ(log_->count("formation:member:prepare:fail"), c.refused.size());
        EXPECT_EQ(log_->find("formation:createMeeting:complete")->meta["status"],
                  std::string(domain::to_wire(c.status)));
    }
}

// Refuses to record a new meeting; everything else answers as the live-meeting persistence does.
class RefusingMeetingPersistence final : public meeting_transcript_persistence::ActiveMeetingPersistence {
public:
    using Error = meeting_transcript_persistence::PersistenceError;
    core::Result<std::optional<meeting_transcript_persistence::CreatedMeetingPersistenceMapping>, Error>
    create_meeting(const domain::Meeting&, const std::vector<std::string>&) override
    {
        // Refused at the point where the router records the new meeting, after begin has succeeded
        // and before any member is prepared.
        return std::unexpected(Error::database("disk full"));
    }
    core::Result<std::optional<std::int64_t>, Error>
    resolve_added_meeting_member(const domain::MeetingMember& m) override
    {
        return inner_->resolve_added_meeting_member(m);
    }
    void attach_added_meeting_member(const meeting_transcript_persistence::AddedMeetingMemberAttachment& a) override
    {
        inner_->attach_added_meeting_member(a);
    }
    void attach_meeting(std::string_view id,
                        const meeting_transcript_persistence::CreatedMeetingPersistenceMapping& mapping) override
    {
        inner_->attach_meeting(id, mapping);
    }
    core::Result<void, Error> leave_meeting(const domain::Meeting& meeting) override
    {
        return inner_->leave_meeting(meeting);
    }
    void record_host_message(std::string_view id, std::string_view content, std::string_view at) override
    {
        inner_->record_host_message(id, content, at);
    }
    void record_reply_chunk(std::string_view id, const meeting_transcript_persistence::VisibleReplyChunk& chunk,
                            std::string_view at) override
    {
        inner_->record_reply_chunk(id, chunk, at);
    }
    void record_reply_failure(std::string_view id, std::string_view reply, std::string_view member,
                              std::string_view at) override
    {
        inner_->record_reply_failure(id, reply, member, at);
    }
    void record_interrupt(const domain::MeetingMember& member, std::string_view at,
                          std::optional<std::string_view> note) override
    {
        inner_->record_interrupt(member, at, note);
    }
    void record_member_failure(const meeting_transcript_persistence::MemberFailure& failure) override
    {
        inner_->record_member_failure(failure);
    }
    void record_permission_outcome(const meeting_transcript_persistence::PermissionOutcome& outcome) override
    {
        inner_->record_permission_outcome(outcome);
    }
    meeting_transcript_persistence::ActiveMeetingPersistenceState get_state(std::string_view id) override
    {
        return inner_->get_state(id);
    }
    std::uint64_t on_persistence_error(meeting_transcript_persistence::PersistenceErrorListener listener) override
    {
        return inner_->on_persistence_error(std::move(listener));
    }
    void remove_persistence_error_listener(std::uint64_t id) override { inner_->remove_persistence_error_listener(id); }

private:
    // A working persistence behind the forwarding methods, so the refused create_meeting is the
    // only difference a router can notice.
    std::shared_ptr<meeting_transcript_persistence::ActiveMeetingPersistence> inner_ =
        meeting_transcript_persistence::create_meeting_persistence()->active_meeting_persistence;
};

// The build's common skills, noting the meetings whose skills are cleared.
class ClearRecordingSkills final : public common_skills::CommonSkillsService {
public:
    domain::CommonSkillsResult list_common_skills() override { return inner_.list_common_skills(); }
    domain::CommonSkillsResult import_common_skill(const std::vector<domain::CommonSkill>& current,
                                                   const common_skills::ChosenSkillFile& file) override
    {
        return inner_.import_common_skill(current, file);
    }
    domain::CommonSkillsResult replace_common_skill(const std::vector<domain::CommonSkill>& current,
                                                    std::string_view name,
                                                    const common_skills::ChosenSkillFile& file) override
    {
        return inner_.replace_common_skill(current, name, file);
    }
    domain::CommonSkillsResult save_common_skills(const std::vector<domain::CommonSkill>& draft) override
    {
        return inner_.save_common_skills(draft);
    }
    domain::CommonSkillsResult remove_common_skill(const std::vector<domain::CommonSkill>& current,
                                                   std::string_view name) override
    {
        return inner_.remove_common_skill(current, name);
    }
    domain::CommonSkillsResult list_meeting_common_skills(std::string_view id) override
    {
        return inner_.list_meeting_common_skills(id);
    }
    core::Result<std::vector<domain::CommonSkill>, domain::CommonSkillError>
    common_skills_for_meeting(std::string_view id) override
    {
        return inner_.common_skills_for_meeting(id);
    }
    // Only notes the id and does not pass the call on to the wrapped skills. The list shows how
    // often and for which meetings the service asked for clearing.
    void clear_meeting_common_skills(std::string_view id) override
    {
        std::lock_guard lock(mutex_);
        cleared_.emplace_back(id);
    }
    std::vector<std::string> cleared() const
    {
        std::lock_guard lock(mutex_);
        return cleared_;
    }

private:
    common_skills::CommonSkillsServiceImplementation inner_;
    // Mutable so that the const accessor can lock it; cleared() hands out a copy taken under the
    // lock.
    mutable std::mutex mutex_;
    std::vector<std::string> cleared_;
};

// Persistence refuses after the service has begun the meeting, so the begin has to be undone. The
// clearing of the skills is the visible trace of that.
TEST_F(MeetingFormationRouterTest, ARefusedMeetingRecordUndoesTheStartAndCachesNothing)
{
    auto skills = std::make_shared<ClearRecordingSkills>();
    // A service of its own, because the fixture's was built with other skills; factory, sessions
    // and log are shared so that the checks below can read them.
    auto service = DefaultMeetingFormationService::with_components(
        factory_, sessions_, std::make_shared<common_skills::SharedDirectorySandboxServiceImplementation>(), skills,
        log_);
    DefaultMeetingFormationRouter router(service, cache_, std::make_shared<RefusingMeetingPersistence>(), tasks_, log_);
    auto meeting = router.create_meeting(std::nullopt, {ada()}, std::nullopt, sink_.listener());
    ASSERT_FALSE(meeting);
    // The caller sees the display text of the persistence error, so the expectation is built from
    // an equal error and not spelled out.
    EXPECT_EQ(meeting.error().message,
              meeting_transcript_persistence::PersistenceError::database("disk full").display());
    EXPECT_EQ(cache_->with_meetings([](auto& meetings) { return meetings.size(); }), 0u);
    // Exactly one clearing: the undo ran, and it did not run twice. The id is not returned to the
    // caller, so only its prefix can be checked.
    ASSERT_EQ(skills->cleared().size(), 1u);
    EXPECT_TRUE(skills->cleared()[0].starts_with("meeting-"));
    EXPECT_FALSE(log_->contains("formation:createMeeting:start"));
    // No client was requested, so the refusal came before any agent could start.
    EXPECT_TRUE(factory_->requests().empty());
}

}  // namespace
}  // namespace talvaro::meeting_formation::test
