#include "application_update/commands.hpp"
#include "application_update/service/update_service.hpp"
#include "application_update/testing/local_update_server.hpp"
#include "application_update/testing/test_signing.hpp"
#include "commands/application_update.hpp"
#include "commands/testing/command_harness.hpp"
#include "commands/testing/recording_event_sink.hpp"
#include "commands/testing/stand_in_update_installer.hpp"
#include "commands/update_configuration.hpp"
#include "core/task_runner.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace talvaro::commands {
namespace {

using namespace std::chrono_literals;
using application_update::UpdateStatus;
using json = nlohmann::json;

// Edition, target and running version form the path. It must agree with the version set in
// configuration(), or the service would ask for a route that is not served.
constexpr std::string_view kMetadataPath = "/api/v1/updates/free/linux-x86_64/0.1.0";

// The update commands on the real service over a local update website, with packages signed by
// a key made in the test.
class UpdateServiceCommandsTest : public ::testing::Test {
protected:
    UpdateServiceCommandsTest()
    {
        metadata_.serve_on(site_, std::string(kMetadataPath));
        // Sends the first half, then holds the rest back until the test lets it go, so a
        // "downloading" status is always seen before "ready".
        site_.server().Get("/package", [this](const httplib::Request&, httplib::Response& response) {
            // The server calls this provider again with the number of bytes already sent until the
            // full size is reached. With 262144 bytes, the call at offset 0 sends 131072, and the
            // call at offset 131072 waits and then sends the rest.
            response.set_content_provider(package_.size(), "application/octet-stream",
                                          [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              const auto half = package_.size() / 2;
                                              if (offset < half)
                                                  return sink.write(package_.data() + offset, half - offset);
                                              // Occupies a server thread until the flag is set, so
                                              // a test that starts a download must set it or stop
                                              // the download itself.
                                              while (!released_)
                                                  std::this_thread::sleep_for(5ms);
                                              return sink.write(package_.data() + offset, package_.size() - offset);
                                          });
        });
        site_.start();
        // A valid offer is in place before each test body; a test that needs another reply
        // overwrites it with answer().
        offer();
    }

    ~UpdateServiceCommandsTest() override
    {
        // The flag comes first, because a handler still waiting in the provider would never
        // return. The runner is then shut down while all members its tasks may use are still
        // alive.
        released_ = true;
        runner_->shutdown();
    }

    void offer()
    {
        // The signature covers the same bytes that the package route sends, so a download of this
        // offer passes verification.
        answer(200, application_update::testing::offer_metadata(site_.url("/package"), key_.signature_text(package_)));
    }

    void answer(int status, std::string body) { metadata_.answer(status, std::move(body)); }

    // Passing false leaves the data directory unset, which gives a service that keeps no update on
    // disk.
    UpdateConfiguration configuration(bool with_data_directory = true)
    {
        UpdateConfiguration out;
        if (with_data_directory)
            out.data_directory = data_.path();
        out.running_version = "0.1.0";
        out.blocking_pool = runner_;
        out.log = log_;
        out.website.base_url = site_.base_url();
        // The service accepts two keys. The packages are signed with the first; the second never
        // signs anything here and just fills its place.
        out.verifier = application_update::SignatureVerifier(
            application_update::SigningKeys{key_.public_key_text(), other_key_.public_key_text()});
        return out;
    }

    // Counts requests for the metadata alone, so package downloads do not change the number.
    std::size_t metadata_requests() const { return site_.request_count(kMetadataPath); }

    // A service holding the verified 0.2.0, kept in the data directory.
    std::shared_ptr<application_update::UpdateService> ready_service()
    {
        // Stays set for the rest of the test, so later downloads are not held back either.
        released_ = true;
        // A kept update of an earlier call would make the check answer ready at once.
        std::filesystem::remove_all(data_.path() / "updates");
        auto service = update_configuration::create_service(configuration());
        // Both steps call the service directly, without a dispatcher. value() throws if a step is
        // refused, which ends the test early instead of returning a service that is not ready.
        EXPECT_EQ(service->check_for_updates().value(), UpdateStatus::available(update_));
        EXPECT_EQ(service->download_update().value(), UpdateStatus::ready(update_));
        // The verified package also stays on disk, so a caller may drop this service and let
        // another one find the update.
        return service;
    }

    // Must match what offer_metadata writes, including the notes address, because statuses are
    // compared as a whole.
    const application_update::AvailableUpdate update_{"0.2.0", "https://notes.example/0.2.0"};
    test_support::TempDir data_{"talvaro-data"};
    application_update::testing::TestKeyPair key_;
    application_update::testing::TestKeyPair other_key_;
    std::string package_ = application_update::testing::package_bytes(256 * 1024);
    std::shared_ptr<logging::CapturingMainLog> log_ = std::make_shared<logging::CapturingMainLog>();
    std::shared_ptr<testing::RecordingEventSink> sink_ = std::make_shared<testing::RecordingEventSink>();
    // Atomic because the test's thread sets it while a server thread polls it.
    std::atomic<bool> released_ = false;
    application_update::testing::MetadataDocument metadata_;
    // Declared after the package, the flag and the metadata, so it is destroyed before them and
    // its handlers never outlive their data.
    application_update::testing::LocalUpdateServer site_;
    // Stopped first: no task outlives the website or the sink.
    std::shared_ptr<core::TaskRunner> runner_ = std::make_shared<core::TaskRunner>();
    // Uses the runner by reference, so it must be declared after it.
    CommandDispatcher dispatcher_{*runner_};
};

TEST_F(UpdateServiceCommandsTest, TheServiceIsConfiguredForThisBuild)
{
    auto service = update_configuration::create_service(configuration());
    EXPECT_EQ(service->edition_word(), "free");
    EXPECT_EQ(service->target(), "linux-x86_64");
    EXPECT_EQ(service->running_version(), "0.1.0");
    // A value here means that there is a place to keep an update, not that one is stored: the
    // folder is still empty and the status is idle.
    ASSERT_TRUE(service->kept_update().has_value());
    EXPECT_EQ(service->kept_update()->directory(), data_.path() / "updates");
    EXPECT_EQ(service->status(), UpdateStatus::idle());
    EXPECT_FALSE(update_configuration::create_service(configuration(false))->kept_update().has_value());
}

TEST_F(UpdateServiceCommandsTest, CheckForUpdatesAnswersEachStatus)
{
    struct Case {
        std::string_view name;
        int status;
        std::string body;
        UpdateStatus expected;
    };
    // Has no release notes field, so the expected status carries nullopt. The signature was not
    // made with the test's key, yet the check still answers available, because the signature
    // matters first when there is a package to verify.
    const std::string offered = R"({"version":"0.2.0","url":")" + site_.url("/package") + R"(","signature":"c2ln"})";
    const Case cases[] = {
        {"newer", 200, offered, UpdateStatus::available({"0.2.0", std::nullopt})},
        {"none", 204, "", UpdateStatus::current()},
        {"not JSON", 200, "<html/>",
         UpdateStatus::failed(application_update::UpdateErrorCode::InvalidResponse, std::nullopt)},
        {"401", 401, "", UpdateStatus::failed(application_update::UpdateErrorCode::Unauthorized, std::nullopt)},
        {"503", 503, "", UpdateStatus::failed(application_update::UpdateErrorCode::Unavailable, std::nullopt)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.status, c.body);
        // A new dispatcher and service for each case, so every check starts from idle and not from
        // the previous case's status.
        CommandDispatcher dispatcher(*runner_);
        bind_update_commands(dispatcher, update_configuration::create_service(configuration()));

        const auto answer = testing::invoke(dispatcher, "check_for_updates", json::object());

        // Even a 401 or a body that is not JSON resolves the command. The failure travels inside
        // the status, and a rejection is reserved for steps that are not allowed.
        EXPECT_TRUE(answer.resolved);
        EXPECT_EQ(answer.value.dump(), application_update::to_json_text(c.expected));
    }
}

TEST_F(UpdateServiceCommandsTest, StepsTheStatusDoesNotAllowAreRefused)
{
    auto service = update_configuration::create_service(configuration());
    bind_update_commands(dispatcher_, service);

    // Nothing is offered yet.
    const auto download = testing::invoke(dispatcher_, "download_update", json::object());
    EXPECT_FALSE(download.resolved);
    EXPECT_EQ(download.value, "invalidAction");
    // The refused command must leave the status as it was, not turn it into a failure.
    EXPECT_EQ(service->status(), UpdateStatus::idle());

    {
        // The lock lasts for this block alone. It must be released before the next command, which
        // needs the service's state itself.
        auto state = service->lock();
        // Sets the status by hand, so the service believes that a download is running although no
        // task exists.
        core::discard(service->publish(state, UpdateStatus::downloading(update_, std::nullopt)));
    }
    const auto check = testing::invoke(dispatcher_, "check_for_updates", json::object());
    EXPECT_FALSE(check.resolved);
    EXPECT_EQ(check.value, "invalidAction");
    // The check was refused before it reached the website.
    EXPECT_EQ(metadata_requests(), 0u);
}

TEST_F(UpdateServiceCommandsTest, DownloadReachesReadyAndEmitsItsStatusEvents)
{
    auto service = update_configuration::create_service(configuration());
    bind_update_commands(dispatcher_, service);
    // Subscribed before the first check, so the events of the check are recorded as well.
    ASSERT_TRUE(start_update_status_forwarder(*runner_, service->subscribe_status(), EventEmitter(sink_), log_));
    ASSERT_TRUE(testing::invoke(dispatcher_, "check_for_updates", json::object()).resolved);

    std::optional<testing::HarnessAnswer> download;
    // invoke returns when the command has its answer, so the download runs on a second thread
    // while this one watches the events.
    std::thread caller([&] { download = testing::invoke(dispatcher_, "download_update", json::object()); });
    // The result is stored, not asserted at once: leaving the test here would destroy a joinable
    // thread and terminate the process.
    const auto downloading_seen = test_support::eventually([&] {
        for (const auto& event : sink_->events_named("update-status"))
            if (event.payload["state"]["status"] == "downloading")
                return true;
        return false;
    });
    // Set whether or not the status was seen, as the join below would otherwise wait for a
    // download that cannot finish.
    released_ = true;
    caller.join();

    EXPECT_TRUE(downloading_seen);
    ASSERT_TRUE(download.has_value());
    EXPECT_TRUE(download->resolved);
    EXPECT_EQ(download->value.dump(), application_update::to_json_text(UpdateStatus::ready(update_)));
    // Events are forwarded by a task of their own, so the ready event may arrive after the
    // command's answer.
    ASSERT_TRUE(test_support::eventually([&] {
        const auto events = sink_->events_named("update-status");
        return !events.empty() && events.back().payload["state"]["status"] == "ready";
    }));
    const auto events = sink_->events_named("update-status");
    EXPECT_EQ(events.back().payload.dump(),
              application_update::to_json_text(application_update::UpdateStatusEvent{UpdateStatus::ready(update_)}));
    // Every status after the check carries the offered update.
    for (const auto& event : events) {
        const auto& state = event.payload.at("state");
        // While checking, the service does not know of an offer yet, so that status has no update
        // to compare.
        if (state.at("status") != "checking") {
            EXPECT_EQ(state.at("update").at("version"), "0.2.0") << event.payload.dump();
        }
    }
    // Reaching ready also means that the package was written to the data directory, where a later
    // start can find it.
    EXPECT_TRUE(std::filesystem::exists(data_.path() / "updates" / "update.app.tar.gz"));
}

TEST_F(UpdateServiceCommandsTest, AShutdownAbandonsARunningDownload)
{
    auto service = update_configuration::create_service(configuration());
    bind_update_commands(dispatcher_, service);
    ASSERT_TRUE(testing::invoke(dispatcher_, "check_for_updates", json::object()).resolved);

    std::optional<testing::HarnessAnswer> download;
    std::thread caller([&] { download = testing::invoke(dispatcher_, "download_update", json::object()); });
    // A known percentage shows that the download is under way, so the shutdown hits a running
    // transfer and not one about to begin.
    ASSERT_TRUE(test_support::eventually([&] {
        const auto status = service->status();
        const auto* downloading = status.get<UpdateStatus::Downloading>();
        return downloading != nullptr && downloading->percent.has_value();
    }));
    // The website still holds the rest of the package back: only the stop request ends the task.
    const auto started = std::chrono::steady_clock::now();
    runner_->shutdown();
    caller.join();

    // The flag is still false, so the transfer cannot end by finishing. The limit is generous and
    // just separates a prompt stop from a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_TRUE(download.has_value());
    // The caller still gets an answer after the shutdown. Its exact content is left open, except
    // that it must not be ready.
    EXPECT_TRUE(download->handled);
    EXPECT_NE(download->value.dump(), application_update::to_json_text(UpdateStatus::ready(update_)));
    // An abandoned download must not leave a partial package that a later start could take for a
    // kept update.
    EXPECT_FALSE(std::filesystem::exists(data_.path() / "updates"));
}

TEST_F(UpdateServiceCommandsTest, InitializeRestoresAKeptUpdateAndForwardsIt)
{
    // The returned service is dropped at once; what matters is the update it leaves on disk.
    ready_service();
    // ready_service has already made a request of its own, so the later comparison is against this
    // count and not zero.
    const auto requests = metadata_requests();

    auto service = initialize(configuration(), *runner_, EventEmitter(sink_), log_, {1h});
    bind_update_commands(dispatcher_, service);

    ASSERT_TRUE(test_support::eventually([&] { return !sink_->events_named("update-status").empty(); }));
    EXPECT_EQ(sink_->events_named("update-status")[0].payload.dump(),
              application_update::to_json_text(application_update::UpdateStatusEvent{UpdateStatus::ready(update_)}));
    EXPECT_EQ(testing::invoke(dispatcher_, "update_status", json::object()).value.dump(),
              application_update::to_json_text(UpdateStatus::ready(update_)));
    // A restored update puts the first check one period off.
    std::this_thread::sleep_for(100ms);
    // With a period of one hour, an additional request within the pause could come only from a
    // check made at startup.
    EXPECT_EQ(metadata_requests(), requests);
}

TEST_F(UpdateServiceCommandsTest, WithoutADataDirectoryNothingIsRestoredAndTheFirstCheckRunsAtOnce)
{
    ready_service();
    // A 204 makes the check end in current, which cannot be confused with the kept update's ready
    // status.
    answer(204, "");

    // The update lies on disk, but this configuration names no directory to look in. As the period
    // is one hour, a current status within the wait must come from an immediate check.
    auto service = initialize(configuration(false), *runner_, EventEmitter(sink_), log_, {1h});

    ASSERT_TRUE(test_support::eventually([&] {
        const auto events = sink_->events_named("update-status");
        return !events.empty() && events.back().payload["state"]["status"] == "current";
    }));
    for (const auto& event : sink_->events_named("update-status"))
        EXPECT_NE(event.payload["state"]["status"], "ready");
    EXPECT_EQ(service->status(), UpdateStatus::current());
}

TEST_F(UpdateServiceCommandsTest, RestartToUpdateInstallsTheReadyUpdateThroughTheInstaller)
{
    const std::filesystem::path bundle = "/opt/Talvaro.app";
    const std::filesystem::path in_bundle = bundle / "Contents" / "MacOS" / "talvaro";
    struct Case {
        std::string_view name;
        bool ready;
        std::optional<std::filesystem::path> executable;
        // A failure the installer returns, as opposed to the exception below, which it throws.
        // Both must lead to the same status.
        std::optional<std::string> failure;
        bool resolved;
        std::string answer;
        std::vector<std::string> calls;
        std::optional<std::string> exception = std::nullopt;
    };
    // Part of the expected call text, so a truncated package handed to the installer would be
    // noticed.
    const auto size = std::to_string(package_.size());
    // Refused cases expect no calls at all, a successful one expects install and then restart, and
    // a failed one stops after install. The bundle passed on is worked out from the executable:
    // /opt/Talvaro.app/Contents/MacOS/talvaro gives /opt/Talvaro.app.
    const Case cases[] = {
        {"nothing ready", false, in_bundle, std::nullopt, false, R"("invalidAction")", {}},
        {"executable unknown", true, std::nullopt, std::nullopt, false, R"("invalidAction")", {}},
        {"development build", true, "/work/build/app/talvaro", std::nullopt, false, R"("invalidAction")", {}},
        {"installed",
         true,
         in_bundle,
         std::nullopt,
         true,
         application_update::to_json_text(UpdateStatus::installing(update_)),
         {"install 0.2.0 " + size + " " + bundle.string(), "restart " + bundle.string()}},
        {"installation fails",
         true,
         in_bundle,
         "the bundle is read-only",
         true,
         application_update::to_json_text(
             UpdateStatus::failed(application_update::UpdateErrorCode::InstallationFailed, update_)),
         {"install 0.2.0 " + size + " " + bundle.string()}},
        {"installation throws",
         true,
         in_bundle,
         std::nullopt,
         true,
         application_update::to_json_text(
             UpdateStatus::failed(application_update::UpdateErrorCode::InstallationFailed, update_)),
         {"install 0.2.0 " + size + " " + bundle.string()},
         "filesystem error: cannot rename"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = c.ready ? ready_service() : update_configuration::create_service(configuration());
        // Taken before the command runs, to show later that a refusal leaves the status alone.
        const auto before = application_update::to_json_text(service->status());
        auto installer = std::make_shared<testing::StandInUpdateInstaller>();
        installer->set_failure(c.failure);
        installer->set_exception(c.exception);
        // The log is shared by all cases, so an earlier failure entry could otherwise satisfy the
        // search below.
        log_->clear();
        CommandDispatcher dispatcher(*runner_);
        // The executable's path comes through a callback, which lets a case report it as unknown
        // without depending on the running test binary.
        bind_restart_to_update(dispatcher, service, installer, [&] { return c.executable; });

        const auto answer = testing::invoke(dispatcher, "restart_to_update", json::object());

        EXPECT_EQ(answer.resolved, c.resolved);
        EXPECT_EQ(answer.value.dump(), c.answer);
        EXPECT_EQ(installer->calls(), c.calls);
        if (!c.resolved) {
            EXPECT_EQ(application_update::to_json_text(service->status()), before);
        }
        // A failed installation, thrown or returned, is logged with its own text and ends the
        // installing status.
        if (const auto why = c.failure ? c.failure : c.exception) {
            const auto failed = log_->find("update:install:fail");
            ASSERT_TRUE(failed.has_value());
            EXPECT_EQ(failed->meta, (json{{"error", *why}}));
            EXPECT_EQ(application_update::to_json_text(service->status()), c.answer);
        }
    }
}

TEST_F(UpdateServiceCommandsTest, WithoutAnInstallationRestartToUpdateIsNotAvailable)
{
    // Binds the general commands without bind_restart_to_update. The answer then names the command
    // as unavailable, which differs from the invalidAction given when it is bound but not allowed.
    bind_update_commands(dispatcher_, update_configuration::create_service(configuration()));
    const auto answer = testing::invoke(dispatcher_, "restart_to_update", json::object());
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value, (json{{"message", "command `restart_to_update` is not available"}}));
}

}  // namespace
}  // namespace talvaro::commands
