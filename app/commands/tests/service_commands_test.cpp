#include "application_update/commands.hpp"
#include "application_update/website_endpoint.hpp"
#include "commands/agent_installation_ipc.hpp"
#include "commands/application_update.hpp"
#include "commands/meeting_history_ipc.hpp"
#include "commands/testing/command_harness.hpp"
#include "commands/testing/recording_event_sink.hpp"
#include "commands/testing/stand_in_installation_router.hpp"
#include "core/task_runner.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "meeting_transcript_persistence/meeting_persistence_services.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <mutex>

namespace talvaro::commands {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using testing::invoke;

// The name matters beyond decoding: the router's recorded calls are expected to contain "Claude".
const json kMember{{"name", "Claude"}, {"agentProduct", "claude-code"}};

// Every installation and provider command with arguments that decode.
const std::vector<std::pair<std::string, json>>& installation_invocations()
{
    // Built on the first call and shared afterwards. The order is part of the contract, because
    // the router test expects its recorded calls in the same sequence. The API key text is
    // searched for in the answers there, so both places have to change together.
    static const std::vector<std::pair<std::string, json>> invocations = {
        {"get_agent_installation_status", {{"request", {{"agentProduct", "codex"}, {"consent", true}}}}},
        {"install_agent", {{"request", {{"agentProduct", "codex"}, {"consent", true}}}}},
        {"get_provider_availability", {{"provider", "anthropic"}}},
        {"get_provider_status", {{"member", kMember}, {"provider", "anthropic"}}},
        {"get_provider_auth_status", {{"provider", "openai"}}},
        {"login_provider", {{"member", kMember}, {"provider", "xai"}}},
        {"cancel_provider_login", {{"provider", "xai"}}},
        {"logout_provider", {{"provider", "anthropic"}}},
        {"login_provider_with_api_key", {{"member", kMember}, {"provider", "anthropic"}, {"apiKey", "sk-test-key"}}},
    };
    return invocations;
}

// Records what the installation commands ask and answers from the request alone.
class RecordingInstallationService final : public agent_installation::AgentInstallationService {
public:
    void register_adapter(std::shared_ptr<agent_installation::AgentInstallationAdapter>) override {}
    std::shared_ptr<agent_installation::AgentInstallationAdapter> get_adapter(domain::AgentProductName) const override
    {
        return nullptr;
    }
    agent_installation::AgentInstallationStatusPayload
    install(domain::AgentProductName product, agent_installation::AgentInstallationInstallOptions options) override
    {
        // Consent arrives as a callable. An empty one counts as a refusal and is not called. It is
        // evaluated before the lock is taken, so the callback does not run while the mutex is
        // held.
        const bool consent = options.consent && options.consent();
        std::lock_guard lock(mutex_);
        consents.push_back(consent);
        // A refusal is reported as a status with the state `Failed` and a text, not as an
        // exception, so the command still has a record to return.
        if (!consent)
            return {product, domain::AgentInstallationState::Failed, std::nullopt, "consent refused"};
        return {product, domain::AgentInstallationState::Installed, "/agents/bin", std::nullopt};
    }
    agent_installation::VerificationOutcome verify(domain::AgentProductName) override { return {}; }
    // Depends on nothing but the product, so two status requests that differ in consent can be
    // compared for equality.
    agent_installation::AgentInstallationStatusPayload get_status(domain::AgentProductName product) override
    {
        return {product, domain::AgentInstallationState::Missing, std::nullopt, std::nullopt};
    }

    std::mutex mutex_;
    // One entry per install call, in call order; additions are made under `mutex_`.
    std::vector<bool> consents;
};

class InstallationCommandsTest : public ::testing::Test {
protected:
    // Declared before the dispatcher, which is constructed from it and is therefore destroyed
    // first.
    core::TaskRunner runner_;
    CommandDispatcher dispatcher_{runner_};
    std::shared_ptr<logging::CapturingMainLog> log_ = std::make_shared<logging::CapturingMainLog>();
};

TEST_F(InstallationCommandsTest, EveryCommandAnswersTheStartUpFailureText)
{
    // The state is built from the failure itself: it receives the log and the cause, and holds
    // neither a service nor a router that could answer.
    auto state = std::make_shared<const AgentInstallationCommandState>(
        AgentInstallationCommandState::failed_at_start_up(*log_, "database locked"));
    bind_installation_commands(dispatcher_, state);
    for (const auto& [name, arguments] : installation_invocations()) {
        SCOPED_TRACE(name);
        const auto answer = invoke(dispatcher_, name, arguments);
        EXPECT_FALSE(answer.resolved);
        // The caller sees a general text. The cause, "database locked", appears in the log line
        // checked below and not in the answer.
        EXPECT_EQ(answer.value, (ordered_json{{"message", "Agent Installation could not be initialized."}}));
    }
    const auto lines = log_->entries_with_message("Failed to initialize Agent Installation");
    // One line in total although nine commands were answered, so the failure is not logged again
    // for each command.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, logging::LogLevel::Error);
    EXPECT_EQ(lines[0].meta, (json{{"subsystem", "agent-installation"}, {"error", "database locked"}}));
}

TEST_F(InstallationCommandsTest, AStateWithoutServicesOrTextAnswersUnavailable)
{
    // A default-constructed state has no failure text to report, so the commands fall back to a
    // different message from the one in the test above.
    bind_installation_commands(dispatcher_, std::make_shared<const AgentInstallationCommandState>());
    for (const auto& [name, arguments] : installation_invocations()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(invoke(dispatcher_, name, arguments).value,
                  (ordered_json{{"message", "Agent Installation is unavailable."}}));
    }
}

TEST_F(InstallationCommandsTest, InstallPassesTheConsentAndStatusIgnoresIt)
{
    auto service = std::make_shared<RecordingInstallationService>();
    auto router = std::make_shared<testing::StandInInstallationRouter>();
    // The first field is the start-up failure text; leaving it empty lets the commands reach the
    // service and the router.
    bind_installation_commands(dispatcher_,
                               std::make_shared<const AgentInstallationCommandState>(
                                   AgentInstallationCommandState{std::nullopt, service, router}));
    const auto refused =
        invoke(dispatcher_, "install_agent", json{{"request", {{"agentProduct", "codex"}, {"consent", false}}}});
    // Comparing the serialized text pins the member order and shows that the missing path is left
    // out instead of being written as null.
    EXPECT_EQ(refused.value.dump(), R"({"agentProduct":"codex","state":"failed","error":"consent refused"})");
    const auto installed =
        invoke(dispatcher_, "install_agent", json{{"request", {{"agentProduct", "codex"}, {"consent", true}}}});
    EXPECT_EQ(installed.value["state"], "installed");
    // The refused request still reaches the service, which then decides: the flag is handed on,
    // and the command does not act on it by itself.
    EXPECT_EQ(service->consents, (std::vector<bool>{false, true}));

    const auto with = invoke(dispatcher_, "get_agent_installation_status",
                             json{{"request", {{"agentProduct", "claude-code"}, {"consent", true}}}});
    const auto without = invoke(dispatcher_, "get_agent_installation_status",
                                json{{"request", {{"agentProduct", "claude-code"}, {"consent", false}}}});
    EXPECT_TRUE(with.resolved);
    // The status request carries a consent flag because it has the same shape as an install
    // request, but the answer must not depend on it.
    EXPECT_EQ(with.value, without.value);
}

TEST_F(InstallationCommandsTest, ProviderCommandsGoThroughTheRouterAndTheKeyIsHandedOnUnchanged)
{
    auto router = std::make_shared<testing::StandInInstallationRouter>();
    // The installation service is null here, which shows that the provider commands need the
    // router alone.
    bind_installation_commands(dispatcher_,
                               std::make_shared<const AgentInstallationCommandState>(
                                   AgentInstallationCommandState{std::nullopt, nullptr, router}));
    for (const auto& [name, arguments] : installation_invocations()) {
        // Skips `get_agent_installation_status` and `install_agent`, the two names without
        // "provider", and leaves seven commands for the router.
        if (name.find("provider") == std::string::npos)
            continue;
        SCOPED_TRACE(name);
        const auto answer = invoke(dispatcher_, name, arguments);
        EXPECT_TRUE(answer.resolved) << answer.value;
        // Cancelling has no record to return and resolves to null. The other answers must not
        // repeat the API key, whichever command they came from.
        if (name == "cancel_provider_login")
            EXPECT_TRUE(answer.value.is_null());
        else
            EXPECT_FALSE(answer.value.dump().contains("sk-test-key"));
    }
    // The last entry shows the key arriving exactly as it was sent, without trimming or masking.
    // The order follows the invocation table.
    EXPECT_EQ(router->calls(),
              (std::vector<std::string>{"get_availability anthropic", "get_status anthropic Claude",
                                        "get_auth_status openai", "login xai Claude", "cancel_login xai",
                                        "logout anthropic", "login_with_api_key anthropic Claude sk-test-key"}));
    // Together with the check on the answers, this shows that the key does not reach the log
    // through these commands either.
    EXPECT_TRUE(log_->entries().empty());
}

TEST_F(InstallationCommandsTest, ProviderAnswersAreTheRoutersRecordsAndSignInsSeeTheTasksStopRequest)
{
    auto router = std::make_shared<testing::StandInInstallationRouter>();
    bind_installation_commands(dispatcher_,
                               std::make_shared<const AgentInstallationCommandState>(
                                   AgentInstallationCommandState{std::nullopt, nullptr, router}));
    struct Case {
        std::string_view command;
        json arguments;
        std::string_view expected;
    };
    // Expected answers are compared as text, so the member order and the hyphenated state names
    // are fixed as well.
    const Case cases[] = {
        {"get_provider_availability", {{"provider", "anthropic"}}, R"({"provider":"anthropic","available":true})"},
        {"get_provider_status",
         {{"member", kMember}, {"provider", "openai"}},
         R"({"provider":"openai","state":"installed"})"},
        {"login_provider", {{"member", kMember}, {"provider", "xai"}}, R"({"provider":"xai","state":"logged-in"})"},
        {"logout_provider", {{"provider", "anthropic"}}, R"({"provider":"anthropic","state":"logged-out"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto answer = invoke(dispatcher_, c.command, c.arguments);
        EXPECT_TRUE(answer.resolved);
        EXPECT_EQ(answer.value.dump(), c.expected);
    }
    // The four commands leave two entries with the router, and both must be true: the calls that
    // record this were given a stop request they can observe.
    EXPECT_EQ(router->stoppable(), (std::vector<bool>{true, true}));
}

// ---- Update commands --------------------------------------------------------------------

class UpdateCommandsTest : public ::testing::Test {
protected:
    // Static so that the member initializer of `service_` can call it. It gives the service a
    // captured log, which keeps test output out of a real one.
    static application_update::UpdateServiceSettings logged_settings()
    {
        application_update::UpdateServiceSettings settings;
        settings.log = std::make_shared<logging::CapturingMainLog>();
        return settings;
    }

    // Declared first and so destroyed last, after the runner and the dispatcher that work with it.
    // The version "1.0.0" is the installed one, lower than the 2.0.0 announced in the tests.
    std::shared_ptr<application_update::UpdateService> service_ = std::make_shared<application_update::UpdateService>(
        nullptr, "free", std::string(application_update::kUpdateTarget), "1.0.0", logged_settings());
    core::TaskRunner runner_;
    CommandDispatcher dispatcher_{runner_};
    test_support::TempDir dir_;
};

TEST_F(UpdateCommandsTest, AtOnceCommandsAnswerFromTheServicesStatus)
{
    bind_update_commands(dispatcher_, service_);
    EXPECT_EQ(invoke(dispatcher_, "update_status", json::object()).value.dump(),
              application_update::to_json_text(application_update::UpdateStatus::idle()));
    EXPECT_EQ(invoke(dispatcher_, "update_downloads_enabled", json::object()).value, true);
    const auto cancel = invoke(dispatcher_, "cancel_update_download", json::object());
    EXPECT_FALSE(cancel.resolved);
    // With no download under way the command is rejected, and the error is a plain string, not an
    // object with a `message` as in the installation commands.
    EXPECT_EQ(cancel.value, "invalidAction");
    {
        // Publishing needs the held state passed in. The surrounding block ends the lock before
        // the next command runs, which could otherwise wait on it.
        auto state = service_->lock();
        core::discard(service_->publish(state, application_update::UpdateStatus::available({"2.0.0", std::nullopt})));
    }
    const auto dismissed = invoke(dispatcher_, "dismiss_update", json::object());
    EXPECT_TRUE(dismissed.resolved);
    // Dismissing the announced 2.0.0 takes the status back to idle, the same state the service
    // started in.
    EXPECT_EQ(dismissed.value["status"], "idle");
}

TEST_F(UpdateCommandsTest, InstallationIsEnabledOnlyInsideAnInstalledBundle)
{
    const auto bundle = dir_.path() / "Talvaro.app";
    std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    std::ofstream(bundle / "Contents" / "Info.plist") << "<plist/>";
    struct Case {
        std::optional<std::filesystem::path> executable;
        bool enabled;
    };
    // What counts is lying inside the bundle: an executable directly in `Contents` is accepted as
    // well as one in `MacOS`. A build directory beside the bundle is not, and neither is an
    // unknown executable path.
    const Case cases[] = {
        {bundle / "Contents" / "MacOS" / "talvaro", true},
        {dir_.path() / "build" / "talvaro", false},
        {bundle / "Contents" / "talvaro", true},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        // A new dispatcher for each row, so that a binding with one executable path cannot affect
        // the next row.
        CommandDispatcher dispatcher(runner_);
        bind_update_commands(dispatcher, service_, [&] { return c.executable; });
        EXPECT_EQ(invoke(dispatcher, "update_installation_enabled", json::object()).value, c.enabled);
    }
    // Takes the property list away and expects the same answer, so the decision does not rest on
    // that file being there.
    std::filesystem::remove(bundle / "Contents" / "Info.plist");
    CommandDispatcher without_plist(runner_);
    bind_update_commands(without_plist, service_, [&] { return bundle / "Contents" / "MacOS" / "talvaro"; });
    EXPECT_EQ(invoke(without_plist, "update_installation_enabled", json::object()).value, true);
    // The test binary is a development build.
    bind_update_commands(dispatcher_, service_);
    // Bound without a path callback, so the command falls back to its own way of finding the
    // running executable.
    EXPECT_EQ(invoke(dispatcher_, "update_installation_enabled", json::object()).value, false);
}

TEST_F(UpdateCommandsTest, ForwarderEmitsEachStatusAndLogsAFailedEmit)
{
    auto sink = std::make_shared<testing::RecordingEventSink>();
    auto log = std::make_shared<logging::CapturingMainLog>();
    // The subscription is made before anything is published, so the first status cannot be missed.
    ASSERT_TRUE(start_update_status_forwarder(runner_, service_->subscribe_status(), EventEmitter(sink), log));
    {
        auto state = service_->lock();
        core::discard(service_->publish(state, application_update::UpdateStatus::checking()));
    }
    // The forwarder runs as a task, so the event may arrive some time after `publish` returns;
    // reading the sink at once would make the test depend on timing.
    ASSERT_TRUE(test_support::eventually([&] { return sink->events_named("update-status").size() == 1; }));
    EXPECT_EQ(sink->events()[0].payload["state"]["status"], "checking");
    // Switched on after the first event has been seen, so the failure can hit the second status
    // alone.
    sink->set_failing(true);
    {
        auto state = service_->lock();
        core::discard(service_->publish(state, application_update::UpdateStatus::current()));
    }
    ASSERT_TRUE(test_support::eventually([&] { return !log->entries_with_message("update:event:fail").empty(); }));
    const auto line = log->entries_with_message("update:event:fail")[0];
    // A failed emit is logged as a warning with the error text in its meta, so a lost status event
    // leaves a trace.
    EXPECT_EQ(line.level, logging::LogLevel::Warn);
    EXPECT_EQ(line.meta, (json{{"error", "the window is gone"}}));
}

TEST_F(UpdateCommandsTest, LeftoverInstallationDirectoriesBesideTheBundleAreRemoved)
{
    const auto bundle = dir_.path() / "Talvaro.app";
    std::filesystem::create_directories(bundle);
    struct Case {
        std::string name;
        bool removed;
    };
    // The match is on the prefix `.talvaro-update-`, including the leading dot and the trailing
    // hyphen. The bare prefix is enough, while a name lacking either character stays in place.
    const Case cases[] = {{".talvaro-update-", true},
                          {".talvaro-update-abc", true},
                          {".talvaro-update", false},
                          {"talvaro-update-abc", false}};
    // The inner directory makes the leftovers non-empty, so removal has to be recursive to pass.
    for (const auto& c : cases)
        std::filesystem::create_directories(dir_.path() / c.name / "inside");
    auto log = std::make_shared<logging::CapturingMainLog>();
    remove_kept_backups(bundle, *log);
    for (const auto& c : cases)
        EXPECT_EQ(std::filesystem::exists(dir_.path() / c.name), !c.removed) << c.name;
    // The bundle lies in the same directory as the leftovers and must survive the cleanup.
    EXPECT_TRUE(std::filesystem::exists(bundle));
    EXPECT_TRUE(log->entries().empty());
}

// ---- History, saving state and database status ----------------------------

class HistoryCommandsTest : public ::testing::Test {
protected:
    core::TaskRunner runner_;
    CommandDispatcher dispatcher_{runner_};
};

TEST_F(HistoryCommandsTest, ThisBuildsHistoryAnswersUnavailableAndSavingStateAvailable)
{
    auto services = meeting_transcript_persistence::create_meeting_persistence().value();
    bind_meeting_history_commands(
        dispatcher_,
        std::make_shared<const MeetingHistoryCommandState>(
            MeetingHistoryCommandState{services.meeting_history_query, services.meeting_history_service}),
        std::make_shared<const PersistenceCommandState>(PersistenceCommandState{services.active_meeting_persistence}));
    EXPECT_EQ(invoke(dispatcher_, "list_meetings", json::object()).value.dump(), R"({"status":"unavailable"})");
    // A stored number, a live meeting's id and no text at all: none is refused before the history answers.
    for (const std::string_view id : {"42", "meeting-1700000000000-ab", "", "1"}) {
        // The empty title is included on purpose: like the unusual ids, it must not be refused by
        // the command before the history has answered.
        const std::pair<std::string, json> invocations[] = {
            {"get_meeting", {{"meetingId", id}}},
            {"get_transcript", {{"meetingId", id}}},
            {"delete_meeting", {{"meetingId", id}}},
            {"rename_meeting", {{"meetingId", id}, {"title", ""}}},
            {"rename_meeting", {{"meetingId", id}, {"title", "New title"}}},
        };
        for (const auto& [name, arguments] : invocations) {
            SCOPED_TRACE(name + " " + arguments.dump());
            const auto answer = invoke(dispatcher_, name, arguments);
            // Unavailable is a regular answer with a status here, so the command resolves. The
            // test below covers the other case, where no service is bound and the answer is an
            // error message.
            EXPECT_TRUE(answer.resolved);
            EXPECT_EQ(answer.value.dump(), R"({"status":"unavailable"})");
        }
    }
    // An id that was never opened is not an error: the saving state reports available for it.
    EXPECT_EQ(invoke(dispatcher_, "get_persistence_state", json{{"meetingId", "never-opened"}}).value.dump(),
              R"({"status":"available"})");
}

TEST_F(HistoryCommandsTest, MissingServicesAnswerTheirUnavailableTexts)
{
    bind_meeting_history_commands(dispatcher_, std::make_shared<const MeetingHistoryCommandState>(),
                                  std::make_shared<const PersistenceCommandState>());
    // One argument object serves all five commands. Members that a command does not use, such as
    // the title for `get_meeting`, do not get in the way.
    for (const auto* name : {"list_meetings", "get_meeting", "get_transcript", "delete_meeting", "rename_meeting"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(invoke(dispatcher_, name, json{{"meetingId", "1"}, {"title", "t"}}).value,
                  (ordered_json{{"message", "Meeting history is unavailable."}}));
    }
    // The two states are separate, and so are their texts: this one speaks of the persistence
    // status and not of the history.
    EXPECT_EQ(invoke(dispatcher_, "get_persistence_state", json{{"meetingId", "m"}}).value,
              (ordered_json{{"message", "Meeting persistence status is unavailable."}}));
}

TEST_F(HistoryCommandsTest, DatabaseStatusShowsThePhaseOnlyWhileOneIsCurrent)
{
    agent_persistence::DatabaseStateCell database;
    bind_database_status_command(dispatcher_, database);
    // Before a status is set, the phase is left out entirely and not written as null.
    EXPECT_EQ(invoke(dispatcher_, "get_database_status", json::object()).value.dump(), R"({"initialized":false})");
    agent_persistence::DatabaseStatus migrating;
    migrating.database_path = "/data/talvaro.sqlite";
    migrating.migration_name = "0002";
    migrating.phase = domain::DatabasePhase::Migration;
    // The command was bound earlier and still sees the new status, so it reads the cell at each
    // call. The database path and the migration name are set as well, yet the answer below shows
    // the phase alone.
    database.set_status(migrating);
    EXPECT_EQ(invoke(dispatcher_, "get_database_status", json::object()).value.dump(),
              R"({"initialized":false,"phase":"migration"})");
}

}  // namespace
}  // namespace talvaro::commands
