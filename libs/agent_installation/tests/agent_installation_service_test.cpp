/*
 * Tests the installation service against a real SQLite database in a temporary directory, with
 * either a scripted installer or the real one fed by local HTTP servers. The fixture opens the
 * database, and each service built from it shares that pool and one capturing log. A test can
 * therefore compare three views of an installation: the answer returned, the record stored and the
 * messages logged. Tests that need a starting state write the record first, then set what the
 * installer detects or returns. The last two tests leave the database aside and check the JSON
 * forms of the status and the request.
 */
#include "agent_installation/installation/agent_installation_service.hpp"
#include "agent_installation/installation/ipc.hpp"
#include "agent_installation/installer/agent_installer.hpp"
#include "agent_installation/installer/strategies/detail/codex_package_layout.hpp"
#include "agent_persistence/database.hpp"
#include "core/time_format.hpp"
#include "installer_fixture.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "registry_fixture.hpp"
#include "support/environment_variable.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace talvaro::agent_installation {
namespace {

namespace fs = std::filesystem;
using agent_persistence::AgentInstallationInput;
using domain::AgentInstallationState;
using domain::AgentProductName;

// An installer whose answers the test sets; it counts installations that overlap.
class ScriptedInstaller final : public AgentInstaller {
public:
    // The product is ignored: one scripted answer serves them all.
    std::optional<std::string> detect(AgentProductName) const override
    {
        const std::lock_guard lock(mutex_);
        return detected;
    }
    InstallResult install(AgentProductName, std::optional<InstallOptions> options) const override
    {
        // Tested left to right, so absent options or an empty callback fail here without being
        // dereferenced or called.
        if (!options || !options->consent || !(*options->consent)())
            return InstallResult::failed("consent-required");
        // Runs before the mutex is taken, so the callback may call set_detected without locking
        // itself out.
        if (on_install)
            on_install();
        // This call's own view of the overlap: 1 when it is alone, 2 when another call is still
        // between the increment and the decrement.
        const int running = ++running_;
        int seen = most_.load();
        // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop ends
        // once the store succeeds or another thread has recorded a value at least as high.
        while (running > seen && !most_.compare_exchange_weak(seen, running)) {}
        std::this_thread::sleep_for(delay);
        --running_;
        // Taken only now: holding it from the start would make the calls wait for each other and
        // hide the very overlap this class counts.
        const std::lock_guard lock(mutex_);
        return result;
    }
    std::string get_consent_text(AgentProductName) const override { return "terms"; }

    // Takes the same lock as detect, so the answer can be changed while a service is already using
    // this installer.
    void set_detected(std::optional<std::string> path)
    {
        const std::lock_guard lock(mutex_);
        detected = std::move(path);
    }
    int most_at_once() const { return most_.load(); }

    std::optional<std::string> detected;
    InstallResult result = InstallResult::installed("/installed");
    std::function<void()> on_install;  // runs as the installation starts
    std::chrono::milliseconds delay{0};

private:
    // The lock and the counters are mutable because detect and install are const in the interface.
    mutable std::mutex mutex_;
    mutable std::atomic<int> running_{0};
    mutable std::atomic<int> most_{0};
};

// Delegates to a real installer and notes the product's recorded state when it is called.
class RecordWatchingInstaller final : public AgentInstaller {
public:
    RecordWatchingInstaller(std::shared_ptr<const AgentInstaller> inner, agent_persistence::sqlite::ConnectionPool pool)
        : inner_(std::move(inner)), pool_(std::move(pool))
    {
    }
    std::optional<std::string> detect(AgentProductName product) const override { return inner_->detect(product); }
    InstallResult install(AgentProductName product, std::optional<InstallOptions> options) const override
    {
        // Read before delegating, so it shows what the service had saved by the time it called the
        // installer. A failed read or an absent record leaves the noted state as it was.
        auto record = agent_persistence::get_agent_installation_record(pool_, product);
        if (record && *record)
            seen_during_install = (*record)->state;
        return inner_->install(product, std::move(options));
    }
    std::string get_consent_text(AgentProductName product) const override { return inner_->get_consent_text(product); }
    mutable std::optional<AgentInstallationState> seen_during_install;

private:
    std::shared_ptr<const AgentInstaller> inner_;
    agent_persistence::sqlite::ConnectionPool pool_;
};

// The answer is captured by value, so the callback stays valid after this function returns.
AgentInstallationInstallOptions answering(bool yes)
{
    return {[yes] { return yes; }};
}

class AgentInstallationServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto pool = agent_persistence::initialize_database(database_state_, dir_.path() / "talvaro.sqlite");
        // A fatal failure in SetUp keeps the test body from running, which is why the tests may
        // dereference pool_ unchecked.
        ASSERT_TRUE(pool.has_value()) << pool.error().display();
        pool_ = std::move(*pool);
    }
    // Services made by separate calls have only the database, the log and the installer in common,
    // so what one of them learns about an earlier installation comes through those.
    DefaultAgentInstallationService service(std::shared_ptr<const AgentInstaller> installer)
    {
        return DefaultAgentInstallationService(std::move(installer), *pool_, log_);
    }
    // Empty means that the product has no record. A read error also comes back empty, but the
    // expectation fails the test first, so the two are not confused.
    std::optional<agent_persistence::AgentInstallationRecord> record(AgentProductName product) const
    {
        auto found = agent_persistence::get_agent_installation_record(*pool_, product);
        EXPECT_TRUE(found.has_value());
        return found ? *found : std::nullopt;
    }
    // Writes the Codex record only. A failed assertion here leaves just this helper; the calling
    // test goes on.
    void save(AgentInstallationState state, std::optional<std::string> path, std::optional<std::string> error)
    {
        ASSERT_TRUE(agent_persistence::save_agent_installation_record(
            *pool_,
            AgentInstallationInput{AgentProductName::Codex, std::nullopt, std::move(path), state, std::move(error)}));
    }

    // Declared before the pool and so destroyed after it: the directory outlives the connections
    // to the database file inside it.
    test_support::TempDir dir_;
    agent_persistence::DatabaseStateCell database_state_;
    std::optional<agent_persistence::sqlite::ConnectionPool> pool_;
    std::shared_ptr<logging::CapturingMainLog> log_ = std::make_shared<logging::CapturingMainLog>();
    std::shared_ptr<ScriptedInstaller> installer_ = std::make_shared<ScriptedInstaller>();
};

TEST_F(AgentInstallationServiceTest, RefusedConsentAnswersConsentRequiredAndWritesNoRecord)
{
    auto subject = service(installer_);
    // Two ways to lack consent, a callback that says no and options without a callback, have to
    // give the same answer.
    for (auto options : {answering(false), AgentInstallationInstallOptions{}}) {
        const auto status = subject.install(AgentProductName::Codex, std::move(options));
        EXPECT_EQ(status,
                  (AgentInstallationStatusPayload{AgentProductName::Codex, AgentInstallationState::Failed, std::nullopt,
                                                  "consent-required"}));
    }
    EXPECT_FALSE(record(AgentProductName::Codex).has_value());
    // An empty log shows that the refusal comes before the start message that a consented
    // installation writes.
    EXPECT_TRUE(log_->entries().empty());
}

TEST_F(AgentInstallationServiceTest, AProductWithoutARecordIsMissing)
{
    // Detection would succeed, yet the status stays Missing and names no path: without a record
    // the detected path is not reported.
    installer_->detected = "/detected";
    EXPECT_EQ(service(installer_).get_status(AgentProductName::GrokBuild),
              (AgentInstallationStatusPayload{AgentProductName::GrokBuild, AgentInstallationState::Missing,
                                              std::nullopt, "Installation record has not been initialized."}));
}

TEST_F(AgentInstallationServiceTest, TheStatusIsDecidedByTheRecordedStateAndDetection)
{
    using S = AgentInstallationState;
    struct Case {
        S recorded;
        bool detected;
        S reported;
        std::optional<std::string> path;
    };
    // The two paths differ so that each row shows whether the reported path came from the record
    // or from detection.
    const std::string recorded = "/recorded";
    const std::string detected = "/detected";
    // The rows fall into three groups. Installing and Repairing report the record as it stands,
    // whatever is detected. Failed does so only while nothing is detected. The other states follow
    // detection: a hit gives Installed with the detected path, except that AuthRequired keeps its
    // state, and a miss gives Missing without a path.
    const Case cases[] = {
        {S::Installing, true, S::Installing, recorded},
        {S::Installing, false, S::Installing, recorded},
        {S::Repairing, true, S::Repairing, recorded},
        {S::Repairing, false, S::Repairing, recorded},
        {S::Failed, false, S::Failed, recorded},
        {S::Failed, true, S::Installed, detected},
        {S::AuthRequired, true, S::AuthRequired, detected},
        {S::AuthRequired, false, S::Missing, std::nullopt},
        {S::Missing, true, S::Installed, detected},
        {S::Missing, false, S::Missing, std::nullopt},
        {S::Installed, true, S::Installed, detected},
        {S::Installed, false, S::Missing, std::nullopt},
        {S::Available, true, S::Installed, detected},
        {S::Available, false, S::Missing, std::nullopt},
        {S::Degraded, true, S::Installed, detected},
        {S::Degraded, false, S::Missing, std::nullopt},
    };
    auto subject = service(installer_);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(domain::to_wire(c.recorded)) + (c.detected ? " detected" : " not detected"));
        // One service answers for all rows, so every status has to reflect the record and the
        // detection set just now, not those of an earlier row.
        save(c.recorded, recorded, "recorded error");
        installer_->set_detected(c.detected ? std::optional(detected) : std::nullopt);
        // The recorded error is passed on in every row, even where the reported state is
        // Installed.
        EXPECT_EQ(subject.get_status(AgentProductName::Codex),
                  (AgentInstallationStatusPayload{AgentProductName::Codex, c.reported, c.path, "recorded error"}));
    }
}

TEST_F(AgentInstallationServiceTest, AnInstallationWithoutAPathIsRecordedAsFailed)
{
    // A result that claims Installed but carries neither a path nor an error. The claim alone must
    // not be recorded as success.
    installer_->result = {std::nullopt, std::nullopt, InstallState::Installed};
    auto subject = service(installer_);
    const auto status = subject.install(AgentProductName::Codex, answering(true));
    EXPECT_EQ(status.state, AgentInstallationState::Failed);
    const auto stored = record(AgentProductName::Codex);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->state, AgentInstallationState::Failed);
    EXPECT_FALSE(stored->installed_path.has_value());
    EXPECT_FALSE(stored->last_error.has_value());
    const auto failed = log_->find("App-managed agent installation failed");
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->level, logging::LogLevel::Error);
    // With no error text to give, the log entry keeps its error key with a null value instead of
    // dropping it.
    EXPECT_EQ(failed->meta, (nlohmann::json{{"agentProduct", "codex"}, {"error", nullptr}}));
}

TEST_F(AgentInstallationServiceTest, AFailedInstallationRecordsItsErrorAndAnswersTheFreshStatus)
{
    installer_->result = InstallResult::failed("Download failed: 404 Not Found");
    // Starting from an installed record shows that a failed attempt clears the old path; otherwise
    // /old would survive next to the Failed state.
    save(AgentInstallationState::Installed, "/old", std::nullopt);
    // Nothing is detected here, so the fresh status remains Failed. With a detected path the same
    // record would be reported as Installed, as the table test shows.
    const auto status = service(installer_).install(AgentProductName::Codex, answering(true));
    EXPECT_EQ(status,
              (AgentInstallationStatusPayload{AgentProductName::Codex, AgentInstallationState::Failed, std::nullopt,
                                              "Download failed: 404 Not Found"}));
    const auto stored = record(AgentProductName::Codex);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->last_error, "Download failed: 404 Not Found");
    EXPECT_FALSE(stored->installed_path.has_value());
    EXPECT_EQ(log_->find("App-managed agent installation failed")->meta["error"], "Download failed: 404 Not Found");
}

TEST_F(AgentInstallationServiceTest, ASuccessfulInstallationNotDetectedAfterwardsIsMissing)
{
    // The installer reports /installed but detection finds nothing. The answer follows detection,
    // while the record keeps the path the installer gave.
    const auto status = service(installer_).install(AgentProductName::GrokBuild, answering(true));
    EXPECT_EQ(status.state, AgentInstallationState::Missing);
    EXPECT_EQ(record(AgentProductName::GrokBuild)->installed_path, "/installed");
}

TEST_F(AgentInstallationServiceTest, ADatabaseFailureIsFoldedIntoTheAnswerAndLogged)
{
    auto subject = service(installer_);
    // Closed after the service is built, so the failure is met inside get_status and install and
    // not at construction.
    pool_->close();
    // Both calls are evaluated before the loop body first runs, so the log checks inside already
    // see what both of them wrote.
    for (const auto& status :
         {subject.get_status(AgentProductName::Codex), subject.install(AgentProductName::Codex, answering(true))}) {
        EXPECT_EQ(status.state, AgentInstallationState::Failed);
        EXPECT_FALSE(status.installed_path.has_value());
        ASSERT_TRUE(status.error.has_value());
        const auto logged = log_->find("Agent installation persistence failed");
        ASSERT_TRUE(logged.has_value());
        EXPECT_EQ(logged->meta, (nlohmann::json{{"agentProduct", "codex"}, {"error", *status.error}}));
    }
    // The installation gave up before announcing its start. In the next test the database fails
    // later, and the start message is there.
    EXPECT_FALSE(log_->contains("Starting app-managed agent installation"));
}

TEST_F(AgentInstallationServiceTest, ALastSaveThatFailsAfterTheInstallerRanAnswersThePersistenceError)
{
    struct Case {
        const char* name;
        InstallResult result;
    };
    const Case cases[] = {
        {"installed", InstallResult::installed("/installed")},
        {"failed", InstallResult::failed("Download failed: 404 Not Found")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the second row could pass on messages left by the first.
        log_->clear();
        installer_->result = c.result;
        // Detection would succeed, yet the answer must still be the persistence error and not a
        // status worked out afresh.
        installer_->set_detected("/installed");
        // Reads still work: only the record's writes are refused once the installer runs.
        installer_->on_install = [this] {
            auto connection = pool_->acquire();
            ASSERT_TRUE(connection.has_value()) << connection.error().display();
            // The trigger fires on updates only. The record already exists in state Installing
            // when the installer starts, so the service's final save is an update and gets
            // aborted, while reads go through.
            ASSERT_TRUE((*connection)
                            ->execute_script("CREATE TRIGGER refuse_updates BEFORE UPDATE ON agent_installations "
                                             "BEGIN SELECT RAISE(ABORT, 'record writes refused'); END;")
                            .has_value());
        };
        const auto status = service(installer_).install(AgentProductName::Codex, answering(true));
        EXPECT_EQ(status.state, AgentInstallationState::Failed);
        EXPECT_FALSE(status.installed_path.has_value());
        ASSERT_TRUE(status.error.has_value());
        // The save error has to appear in both rows, also in the one where the installer had a
        // failure text of its own.
        EXPECT_NE(status.error->find("record writes refused"), std::string::npos) << *status.error;
        const auto logged = log_->find("Agent installation persistence failed");
        ASSERT_TRUE(logged.has_value());
        EXPECT_EQ(logged->level, logging::LogLevel::Error);
        EXPECT_EQ(logged->meta, (nlohmann::json{{"agentProduct", "codex"}, {"error", *status.error}}));
        // The installation ran; its outcome never reached the record.
        EXPECT_TRUE(log_->contains("Starting app-managed agent installation"));
        // Installing is the state saved before the installer ran, and nothing could replace it
        // afterwards.
        EXPECT_EQ(record(AgentProductName::Codex)->state, AgentInstallationState::Installing);

        // Both rows share one database. A trigger left in place would abort the next row's first
        // save, which updates the existing record, and its CREATE TRIGGER would fail on the
        // duplicate name.
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection.has_value());
        ASSERT_TRUE((*connection)->execute_script("DROP TRIGGER refuse_updates;").has_value());
    }
}

TEST_F(AgentInstallationServiceTest, VerificationAsksDetection)
{
    auto subject = service(installer_);
    EXPECT_EQ(subject.verify(AgentProductName::ClaudeCode),
              (VerificationOutcome{false, "Managed runtime is not installed."}));
    // No record is saved anywhere in this test, so the changed answer rests on detection alone.
    installer_->set_detected("/there");
    EXPECT_EQ(subject.verify(AgentProductName::ClaudeCode), (VerificationOutcome{true, std::nullopt}));
}

// A minimal adapter that knows just its product. Registration takes no separate key, so
// agent_product is where the service can learn which product the adapter belongs to.
struct ProductAdapter final : AgentInstallationAdapter {
    explicit ProductAdapter(AgentProductName p) : product(p) {}
    AgentProductName agent_product() const override { return product; }
    AgentProductName product;
};

TEST_F(AgentInstallationServiceTest, AnAdapterIsFoundOnlyOnceRegisteredAndALaterOneReplacesIt)
{
    auto subject = service(installer_);
    EXPECT_EQ(subject.get_adapter(AgentProductName::Codex), nullptr);
    auto first = std::make_shared<ProductAdapter>(AgentProductName::Codex);
    auto second = std::make_shared<ProductAdapter>(AgentProductName::Codex);
    subject.register_adapter(first);
    EXPECT_EQ(subject.get_adapter(AgentProductName::Codex), first);
    EXPECT_EQ(subject.get_adapter(AgentProductName::GrokBuild), nullptr);
    subject.register_adapter(second);
    EXPECT_EQ(subject.get_adapter(AgentProductName::Codex), second);
    // Only the test's own pointer is left, so replacing an adapter also releases the service's
    // hold on the earlier one.
    EXPECT_EQ(first.use_count(), 1);
}

TEST_F(AgentInstallationServiceTest, TwoInstallationsOfOneProductNeverInterleave)
{
    // Keeps the first installation inside the installer long enough for the second thread to
    // arrive while it is still running.
    installer_->delay = std::chrono::milliseconds(150);
    auto subject = service(installer_);
    {
        // A jthread joins when it is destroyed, so both installations have ended when this scope
        // closes and the log is complete.
        std::jthread first([&] { core::discard(subject.install(AgentProductName::Codex, answering(true))); });
        std::jthread second([&] { core::discard(subject.install(AgentProductName::Codex, answering(true))); });
    }
    EXPECT_EQ(installer_->most_at_once(), 1);
    std::vector<std::string> messages;
    for (const auto& entry : log_->entries())
        messages.push_back(entry.message);
    // Start and completion must alternate. Two starts in a row would mean that the second
    // installation was let in before the first had finished.
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "Starting app-managed agent installation", "App-managed agent installation completed",
                  "Starting app-managed agent installation", "App-managed agent installation completed"}));
}

TEST_F(AgentInstallationServiceTest, InstallsCodexEndToEndFromALocalRegistryAndNodeRuntime)
{
    testing::TestHttpServer node_server;
    testing::TestHttpServer registry_server;
    testing::FakeRegistry registry(registry_server);
    // Links the two servers: the runtime is downloaded from one, and the npm inside it names the
    // other as the place for packages.
    testing::serve_node_release(node_server, registry.base_url());
    testing::publish_codex(registry);
    // The registry is the one the managed runtime's npm names.
    const test_support::ScopedEnvironmentVariable no_override("npm_config_registry", std::nullopt);

    const auto agents = dir_.path() / "agents";
    NodeRuntimeSettings node;
    // Fixed by hand so that the archive asked for is the x64 one, whatever processor runs the
    // test.
    node.cpu_word = "x64";
    node.distribution_base = node_server.base_url() + "/dist";
    node.runtime_directory = agents / "node";
    AgentInstallerSettings settings;
    settings.agents_directory = agents;
    settings.platform = {"linux", "x64"};
    // The digests of the test adapter. Without them the installer would not recognise it, and an
    // unrecognised adapter fails a Codex installation.
    settings.codex_adapter = testing::fixture_digests();
    auto real = std::make_shared<DefaultAgentInstaller>(std::make_shared<NodeRuntimeInstaller>(node), settings);
    // The wrapper stands between the service and the real installer, which lets the test look at
    // the record in the middle of an installation.
    auto watching = std::make_shared<RecordWatchingInstaller>(real, *pool_);
    auto subject = service(watching);

    const auto status = subject.install(AgentProductName::Codex, answering(true));
    const auto entry = codex_package_layout::codex_entry_path(agents / "codex").string();
    EXPECT_EQ(status,
              (AgentInstallationStatusPayload{AgentProductName::Codex, AgentInstallationState::Installed, entry,
                                              std::nullopt}));
    // Read from the database by the wrapper, so this proves that Installing is saved before the
    // installer is called.
    EXPECT_EQ(watching->seen_during_install, AgentInstallationState::Installing);
    const auto stored = record(AgentProductName::Codex);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->state, AgentInstallationState::Installed);
    EXPECT_EQ(stored->installed_path, entry);
    // A successful installation leaves the version empty; nothing fills it in from the installed
    // packages.
    EXPECT_FALSE(stored->version.has_value());
    EXPECT_FALSE(stored->last_error.has_value());
    // The time is stored in UTC with a numeric offset, not with the letter Z.
    EXPECT_TRUE(stored->updated_at.ends_with("+00:00")) << stored->updated_at;
    EXPECT_TRUE(core::parse_rfc3339(stored->updated_at).has_value());
    // The file on disk is the adjusted adapter and not the published text, so the path in the
    // record leads to the rewritten file.
    EXPECT_EQ(test_support::read_file(entry), testing::adjusted_adapter());

    const auto started = log_->find("Starting app-managed agent installation");
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->level, logging::LogLevel::Info);
    EXPECT_EQ(started->meta, (nlohmann::json{{"agentProduct", "codex"}}));
    const auto completed = log_->find("App-managed agent installation completed");
    ASSERT_TRUE(completed.has_value());
    EXPECT_EQ(completed->meta, (nlohmann::json{{"agentProduct", "codex"}, {"path", entry}}));
    // Asking again gives the same answer, this time from the stored record and real detection of
    // the files.
    EXPECT_EQ(subject.get_status(AgentProductName::Codex), status);
}

TEST(AgentInstallationPayloads, TheStatusKeepsItsKeyOrderAndLeavesAbsentKeysOut)
{
    // Compared as text, because comparing parsed objects would not notice a change in key order.
    EXPECT_EQ(to_json_text({AgentProductName::GrokBuild, AgentInstallationState::AuthRequired, "/a", "e"}),
              R"({"agentProduct":"grok-build","state":"auth-required","installedPath":"/a","error":"e"})");
    EXPECT_EQ(to_json_text({AgentProductName::ClaudeCode, AgentInstallationState::Missing, std::nullopt, std::nullopt}),
              R"({"agentProduct":"claude-code","state":"missing"})");
}

TEST(AgentInstallationPayloads, TheRequestNeedsBothFieldsAndIgnoresOthers)
{
    auto read =
        read_agent_installation_request(nlohmann::json::parse(R"({"agentProduct":"codex","consent":true,"x":1})"));
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, (AgentInstallationRequest{AgentProductName::Codex, true}));
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // The first two rows each leave out one field, and the error names it. In the third, consent
    // is the text "yes", which is refused and not converted to a boolean.
    const Case cases[] = {
        {R"({"agentProduct":"codex"})", "missing field `consent`"},
        {R"({"consent":false})", "missing field `agentProduct`"},
        {R"({"agentProduct":"codex","consent":"yes"})", "invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& c : cases) {
        auto refused = read_agent_installation_request(nlohmann::json::parse(c.text));
        ASSERT_FALSE(refused.has_value()) << c.text;
        EXPECT_EQ(refused.error().message, c.message);
    }
    // An unknown product name is refused as well. Only the refusal is checked here, not its
    // wording.
    EXPECT_FALSE(read_agent_installation_request(nlohmann::json::parse(R"({"agentProduct":"gemini","consent":true})")));
}

}  // namespace
}  // namespace talvaro::agent_installation
