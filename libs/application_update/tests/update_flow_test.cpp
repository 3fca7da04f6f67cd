/*
 * Runs the update service against a local web server and follows an offer through check, download,
 * verification, keeping, restore and scheduled checks. The fixture serves the same package on four
 * routes that differ in how the bytes arrive, and a test picks one by offering its address.
 * Services made in a test share the kept directory, the log and the task pool, so a second service
 * stands for the next start of the program and finds what the first one kept. Results are read
 * from the status, the log lines, the request counts and the files left behind.
 */
#include "application_update/http_website.hpp"
#include "application_update/schedule.hpp"
#include "application_update/service/update_service.hpp"
#include "application_update/testing/local_update_server.hpp"
#include "application_update/testing/test_signing.hpp"
#include "core/task_runner.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/environment_variable.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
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
#include <vector>

namespace talvaro::application_update {
namespace {

using namespace std::chrono_literals;
using testing::LocalUpdateServer;
using testing::MetadataDocument;
using testing::offer_metadata;
using testing::package_bytes;
using testing::TestKeyPair;

// The path contains the edition, target and running version that service() uses by default. If one
// of them changes, this has to change with it, or the requests miss the handler and
// metadata_requests() stays at 0.
constexpr std::string_view kFlowMetadataPath = "/api/v1/updates/free/linux-x86_64/0.1.0";

// The whole update against a local website: the check, the download, the kept update and the
// schedule, with packages signed by a key made in the test.
class UpdateFlowTest : public ::testing::Test {
protected:
    // The routes are registered before the server starts, since its threads read the route table
    // without a lock. The handlers hold this and read the members during a transfer.
    UpdateFlowTest()
    {
        metadata_.serve_on(site_, std::string(kFlowMetadataPath));
        site_.server().Get("/package", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(package_, "application/octet-stream");
        });
        site_.server().Get("/chunked", [this](const httplib::Request&, httplib::Response& response) {
            // A chunked answer has no Content-Length, so the client cannot know the size
            // beforehand. The provider is called again with a growing offset until it calls
            // done().
            response.set_chunked_content_provider(
                "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= package_.size()) {
                        sink.done();
                        return true;
                    }
                    return sink.write(package_.data() + offset, std::min<std::size_t>(8192, package_.size() - offset));
                });
        });
        // Each piece waits (a second at most) until the test has seen a status since the last
        // one, so a slow test thread still sees the download's progress.
        site_.server().Get("/paced", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(
                package_.size(), "application/octet-stream",
                [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    const auto until = std::chrono::steady_clock::now() + 1s;
                    // offset / 8192 is the number of pieces already sent. The piece at offset
                    // 16384 therefore waits until three statuses have been counted, and the one at
                    // offset 0 until the first. The time limit keeps the transfer going when the
                    // watcher misses a status.
                    while (statuses_seen_.load() <= offset / 8192 && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(1ms);
                    return sink.write(package_.data() + offset, std::min<std::size_t>(8192, package_.size() - offset));
                });
        });
        site_.server().Get("/stalled", [this](const httplib::Request&, httplib::Response& response) {
            // The full length is announced but 1024 bytes are sent, so the client sees progress
            // and the download stays open until it is cancelled.
            response.set_content_provider(package_.size(), "application/octet-stream",
                                          [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              if (offset == 0)
                                                  sink.write(package_.data(), 1024);
                                              // Waits for the fixture and not for the client:
                                              // after a cancelled download this server thread
                                              // stays here until released_ is set.
                                              while (!released_)
                                                  std::this_thread::sleep_for(5ms);
                                              // False breaks the transfer off, so the short body
                                              // cannot pass for a complete one.
                                              return false;
                                          });
        });
        site_.start();
        offer("/package");
    }

    // released_ comes first, or a thread in the stalled route would keep the server from ending.
    // The services go next and the pool is shut down after them, while the members they use still
    // exist.
    ~UpdateFlowTest() override
    {
        released_ = true;
        services_.clear();
        pool_->shutdown();
    }

    // The website offers 0.2.0 at `path`, signed with the test's production key.
    void offer(std::string_view path, std::optional<std::string> signature = std::nullopt)
    {
        // The default signature covers package_ as it is at this moment, so a test that changes
        // the bytes has to offer again. A signature passed in is used as given, even if it does
        // not match.
        answer(200, offer_metadata(site_.url(path), signature ? *signature : key_.signature_text(package_)));
    }

    void answer(int status, std::string body) { metadata_.answer(status, std::move(body)); }

    // Makes a new service on each call, over the same kept directory. services_ holds on to it
    // until the destructor, so it outlives the test's own pointer.
    std::shared_ptr<UpdateService> service(std::string running_version = "0.1.0",
                                           std::string target = std::string(kUpdateTarget))
    {
        HttpUpdateWebsiteSettings website;
        website.base_url = site_.base_url();
        website.log = log_;
        UpdateServiceSettings settings;
        settings.kept_update = KeptUpdate(kept_directory_);
        settings.blocking_pool = pool_;
        // The verifier wants a production and a development key with different material, hence two
        // key pairs. Packages are signed with key_, the production one.
        settings.verifier = SignatureVerifier(SigningKeys{key_.public_key_text(), other_key_.public_key_text()});
        settings.log = log_;
        services_.push_back(std::make_shared<UpdateService>(std::make_shared<HttpUpdateWebsite>(website), "free",
                                                            std::move(target), std::move(running_version),
                                                            std::move(settings)));
        return services_.back();
    }

    std::size_t metadata_requests() const { return site_.request_count(kFlowMetadataPath); }

    // No package directory is left in the temporary directory.
    bool temp_is_empty() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(temp_.path()))
            if (entry.path().filename().string().starts_with("talvaro-update-"))
                return false;
        return true;
    }

    // The status's view of what offer() announces. The notes address must be the one that
    // offer_metadata writes, or the comparisons with available and ready fail.
    const AvailableUpdate update_{"0.2.0", "https://notes.example/0.2.0"};

    // First made, last gone: every thread that reads TMPDIR has ended before it is put back.
    test_support::TempDir temp_{"talvaro-update-temp"};
    test_support::ScopedEnvironmentVariable tmpdir_{"TMPDIR", temp_.path().string()};
    test_support::TempDir data_{"talvaro-data"};
    // The path is named but not created here: tests take a missing directory as the sign that
    // nothing is kept.
    std::filesystem::path kept_directory_ = data_.path() / "updates";
    TestKeyPair key_;
    TestKeyPair other_key_;
    // At 8192 bytes a piece, 200 KiB make 25 pieces. The server's threads read the bytes without a
    // lock, so they must not change during a transfer.
    std::string package_ = package_bytes(200 * 1024);
    std::shared_ptr<logging::CapturingMainLog> log_ = std::make_shared<logging::CapturingMainLog>();
    std::shared_ptr<core::TaskRunner> pool_ = std::make_shared<core::TaskRunner>();
    std::atomic<bool> released_ = false;
    // Raised by the watcher of the progress test and read by the paced route, on different
    // threads.
    std::atomic<std::size_t> statuses_seen_ = 0;
    MetadataDocument metadata_;
    // Declared after the members that its handlers read, and so destroyed before them.
    LocalUpdateServer site_;
    std::vector<std::shared_ptr<UpdateService>> services_;
};

TEST_F(UpdateFlowTest, EveryAnswerOfTheWebsiteBecomesOneStatus)
{
    struct Case {
        std::string_view name;
        int status;
        std::string body;
        UpdateStatus expected;
        std::optional<std::string_view> logged;  // the errorCode of "update:check:failed"
    };
    // The signature is not a real one. That is enough here, because a newly offered package is
    // verified once it has been downloaded and this test stops at the check.
    const std::string offered = R"({"version":"0.2.0","url":")" + site_.url("package") + R"(","signature":"c2ln"})";
    // An offer that reads well but is not acceptable, for its version or its address, ends as
    // Unavailable, while a body that is no record gives InvalidResponse. The answer 204 is not a
    // failure and logs nothing.
    const Case cases[] = {
        {"newer", 200, offered, UpdateStatus::available({"0.2.0", std::nullopt}), std::nullopt},
        {"none", 204, "", UpdateStatus::current(), std::nullopt},
        {"same version", 200, R"({"version":"0.1.0","url":"https://x/p","signature":"c2ln"})",
         UpdateStatus::failed(UpdateErrorCode::Unavailable, std::nullopt), "Unavailable"},
        {"package elsewhere over http", 200, R"({"version":"0.2.0","url":"http://localhost:1/p","signature":"c2ln"})",
         UpdateStatus::failed(UpdateErrorCode::Unavailable, std::nullopt), "Unavailable"},
        {"not JSON", 200, "<html/>", UpdateStatus::failed(UpdateErrorCode::InvalidResponse, std::nullopt),
         "InvalidResponse"},
        {"400", 400, "", UpdateStatus::failed(UpdateErrorCode::InvalidRequest, std::nullopt), "InvalidRequest"},
        {"404", 404, "", UpdateStatus::failed(UpdateErrorCode::InvalidRequest, std::nullopt), "InvalidRequest"},
        {"401", 401, "", UpdateStatus::failed(UpdateErrorCode::Unauthorized, std::nullopt), "Unauthorized"},
        {"403", 403, "", UpdateStatus::failed(UpdateErrorCode::Unauthorized, std::nullopt), "Unauthorized"},
        {"500", 500, "", UpdateStatus::failed(UpdateErrorCode::Unavailable, std::nullopt), "Unavailable"},
        {"503", 503, "", UpdateStatus::failed(UpdateErrorCode::Unavailable, std::nullopt), "Unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.status, c.body);
        // A new service for each case starts from idle. The log is shared between the cases and
        // has to be emptied, or the count of lines would include earlier failures.
        auto update = service();
        log_->clear();

        const auto status = update->check_for_updates();

        ASSERT_TRUE(status);
        EXPECT_EQ(*status, c.expected);
        EXPECT_EQ(update->status(), c.expected);
        const auto lines = log_->entries_with_message("update:check:failed");
        if (c.logged) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, logging::LogLevel::Warn);
            // The whole meta object is compared, so an additional field would fail the test. The
            // extra parentheses keep the macro from splitting the braces at their commas.
            EXPECT_EQ(lines[0].meta, (nlohmann::json{{"operation", "check"}, {"errorCode", std::string(*c.logged)}}));
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST_F(UpdateFlowTest, AForeignTargetOrARunningVersionThatIsNotSemanticFailsWithoutARequest)
{
    // "0.1" has no third number, and the other service asks for a target that is not
    // kUpdateTarget. Both are refused before the website is asked, but still log a failed check.
    for (auto update : {service("0.1"), service("0.1.0", "darwin-aarch64")}) {
        const auto status = update->check_for_updates();
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, UpdateStatus::failed(UpdateErrorCode::InvalidRequest, std::nullopt));
    }
    EXPECT_EQ(site_.request_count(), 0u);
    EXPECT_EQ(log_->count("update:check:failed"), 2u);
}

TEST_F(UpdateFlowTest, ACheckIsRefusedWhileAnotherRuns)
{
    auto update = service();
    // Only the start is made and no request follows, so the service stays in checking without a
    // second thread.
    ASSERT_EQ(update->begin_check(), CheckStart::Began);

    const auto status = update->check_for_updates();

    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), UpdateCommandError::InvalidAction);
    EXPECT_EQ(site_.request_count(), 0u);
    // The refused call must not overwrite the status of the check that is under way.
    EXPECT_EQ(update->status(), UpdateStatus::checking());
}

TEST_F(UpdateFlowTest, DownloadsAndVerifiesTheOfferWithAndWithoutALength)
{
    for (const std::string_view path : {"/package", "/chunked"}) {
        SCOPED_TRACE(path);
        // The same version and signature kept from the round before would make it ready at once.
        KeptUpdate(kept_directory_).discard();
        offer(path);
        auto update = service();
        const auto checked = update->check_for_updates().value();
        ASSERT_EQ(checked, UpdateStatus::available(update_)) << to_json_text(checked);
        // Subscribed after the check, so that has_changed() below speaks of the download's
        // statuses alone.
        auto changes = update->subscribe_status();

        const auto status = update->download_update();

        ASSERT_TRUE(status);
        EXPECT_EQ(*status, UpdateStatus::ready(update_));
        auto install = update->begin_install();
        ASSERT_TRUE(install);
        // The package handed to the installer and the kept archive are separate results of the
        // same download, and both must hold the served bytes.
        EXPECT_EQ(test_support::read_file(install->package.package_path()), package_);
        EXPECT_EQ(test_support::read_file(kept_directory_ / kKeptArchiveName), package_);
        EXPECT_TRUE(changes.has_changed());
    }
    EXPECT_FALSE(log_->contains("update:download:failed"));
}

TEST_F(UpdateFlowTest, ProgressOfAKnownLengthIsPublishedAsAPercent)
{
    offer("/paced");
    auto update = service();
    ASSERT_TRUE(update->check_for_updates());
    std::vector<std::optional<std::uint8_t>> percents;
    std::mutex seen;
    auto changes = update->subscribe_status();
    // Declared after everything it refers to, so that an early return from the test stops and
    // joins it before those are gone.
    std::jthread watcher([&](std::stop_token stop) {
        while (changes.changed(stop)) {
            const auto status = changes.borrow_and_update();
            if (const auto* downloading = status.get<UpdateStatus::Downloading>()) {
                const std::lock_guard lock(seen);
                percents.push_back(downloading->percent);
                // Lets the paced route send its next piece.
                ++statuses_seen_;
            }
            // Ready is the last status of a successful download. Without it, the loop ends when
            // the thread is asked to stop.
            if (status.is<UpdateStatus::Ready>())
                return;
        }
    });

    ASSERT_EQ(update->download_update().value(), UpdateStatus::ready(update_));
    // Once the watcher has ended, percents can be read without the lock.
    watcher.join();
    // A status watch keeps only the latest value, so a slow watcher may miss the first, unknown
    // one; what it sees after that is a rising percent.
    ASSERT_GE(percents.size(), 2u);
    for (std::size_t i = 1; i < percents.size(); ++i) {
        ASSERT_TRUE(percents[i]);
        EXPECT_LE(*percents[i], 100);
        // The first entry may be the unknown percent, which has no number to compare. After it the
        // values must rise strictly, so the same percent is not published twice.
        if (percents[i - 1]) {
            EXPECT_GT(*percents[i], *percents[i - 1]);
        }
    }
}

TEST_F(UpdateFlowTest, ASignatureThatDoesNotMatchFailsVerificationAndLeavesNothingBehind)
{
    // Signed with the right key but over other bytes, so the key matches and only the content
    // fails.
    offer("/package", key_.signature_text("other bytes"));
    auto update = service();
    ASSERT_TRUE(update->check_for_updates());

    const auto status = update->download_update();

    ASSERT_TRUE(status);
    EXPECT_EQ(*status, UpdateStatus::failed(UpdateErrorCode::VerificationFailed, update_));
    // The transfer itself succeeded. The failure shows in the status and not as a failed download
    // in the log.
    EXPECT_FALSE(log_->contains("update:download:failed"));
    EXPECT_TRUE(temp_is_empty());
    // Unverified bytes must not reach the kept directory, which is not even created.
    EXPECT_FALSE(std::filesystem::exists(kept_directory_));
}

TEST_F(UpdateFlowTest, ARefusedPackageFailsTheDownloadWithItsLine)
{
    // No route has this path, so the server answers 404 when the package is fetched. The check
    // before it still succeeds.
    offer("/missing");
    auto update = service();
    ASSERT_TRUE(update->check_for_updates());

    const auto status = update->download_update();

    ASSERT_TRUE(status);
    EXPECT_EQ(*status, UpdateStatus::failed(UpdateErrorCode::DownloadFailed, update_));
    const auto line = log_->find("update:download:failed");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->meta["stage"], "http_response");
    EXPECT_EQ(line->meta["httpStatus"], 404);
    EXPECT_TRUE(temp_is_empty());
    // The offer stays: the Host may try again.
    EXPECT_TRUE(update->begin_download());
}

TEST_F(UpdateFlowTest, CancellingMidTransferLeavesNoFolderAndIgnoresLateProgress)
{
    offer("/stalled");
    auto update = service();
    ASSERT_TRUE(update->check_for_updates());
    std::optional<core::Result<UpdateStatus, UpdateCommandError>> result;
    // download_update() does not return before the transfer ends, so it gets a thread of its own.
    // That thread writes result, which is read only after the join.
    std::thread download([&] { result = update->download_update(); });
    // Waits for a known percent and not just for Downloading, so that the cancel meets a transfer
    // under way. The value is left open, since 1024 of 204800 bytes are only half a percent.
    ASSERT_TRUE(test_support::eventually([&] {
        const auto status = update->status();
        const auto* downloading = status.get<UpdateStatus::Downloading>();
        return downloading && downloading->percent.has_value();
    }));
    // Shows that the package folder exists now, which gives the later check for an empty directory
    // its meaning.
    EXPECT_FALSE(temp_is_empty());

    const auto cancelled = update->cancel_download();
    download.join();

    ASSERT_TRUE(cancelled);
    // Cancelling goes back to the offer instead of to a failure, and the interrupted call returns
    // the same status as the cancelling one.
    EXPECT_EQ(*cancelled, UpdateStatus::available(update_));
    // The optional tells whether the thread stored a result, and the result inside it whether the
    // call was accepted.
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(**result, UpdateStatus::available(update_));
    EXPECT_EQ(update->status(), UpdateStatus::available(update_));
    EXPECT_TRUE(temp_is_empty());
    EXPECT_FALSE(log_->contains("update:download:failed"));
    // Progress of the cancelled download no longer counts.
    update->report_progress(0, 1, 2);
    EXPECT_EQ(update->status(), UpdateStatus::available(update_));
}

TEST_F(UpdateFlowTest, AKeptDownloadOfTheSameOfferIsReadyWithoutDownloading)
{
    auto first = service();
    ASSERT_TRUE(first->check_for_updates());
    ASSERT_EQ(first->download_update().value(), UpdateStatus::ready(update_));
    // Requests other than those for the metadata are package requests. The second service may add
    // to the metadata count but not to this one.
    const auto package_requests = site_.request_count() - metadata_requests();

    auto second = service();
    const auto status = second->check_for_updates();

    ASSERT_TRUE(status);
    EXPECT_EQ(*status, UpdateStatus::ready(update_));
    EXPECT_EQ(site_.request_count() - metadata_requests(), package_requests);
    auto install = second->begin_install();
    ASSERT_TRUE(install);
    // These bytes come from what the first service kept, since the second one has downloaded
    // nothing.
    EXPECT_EQ(test_support::read_file(install->package.package_path()), package_);
}

TEST_F(UpdateFlowTest, NoUpdateOfferedDiscardsTheKeptUpdate)
{
    auto first = service();
    ASSERT_TRUE(first->check_for_updates());
    ASSERT_EQ(first->download_update().value(), UpdateStatus::ready(update_));
    ASSERT_TRUE(std::filesystem::exists(kept_directory_));
    // Replaces the offer with "no update" after the package has been kept. The next check then has
    // to clear the directory, as the website no longer stands behind that version.
    answer(204, "");

    EXPECT_EQ(service()->check_for_updates().value(), UpdateStatus::current());
    EXPECT_FALSE(std::filesystem::exists(kept_directory_));
}

TEST_F(UpdateFlowTest, ASecondInstanceRestoresTheKeptUpdateAsReadyWithoutARequest)
{
    auto first = service();
    ASSERT_TRUE(first->check_for_updates());
    ASSERT_EQ(first->download_update().value(), UpdateStatus::ready(update_));
    const auto requests = site_.request_count();

    auto second = service();
    // Subscribed before the restore, to see that the restored status also reaches watchers.
    auto changes = second->subscribe_status();
    EXPECT_TRUE(second->restore_kept());

    EXPECT_EQ(second->status(), UpdateStatus::ready(update_));
    EXPECT_EQ(changes.borrow_and_update(), UpdateStatus::ready(update_));
    // The total over all paths is compared: a restore asks for neither the package nor the
    // metadata.
    EXPECT_EQ(site_.request_count(), requests);
    auto install = second->begin_install();
    ASSERT_TRUE(install);
    EXPECT_EQ(test_support::read_file(install->package.package_path()), package_);
}

TEST_F(UpdateFlowTest, AKeptUpdateThatNoLongerVerifiesIsDiscardedOnRestore)
{
    auto first = service();
    ASSERT_TRUE(first->check_for_updates());
    ASSERT_EQ(first->download_update().value(), UpdateStatus::ready(update_));
    // The archive is replaced while the record beside it keeps the old signature, so only
    // verifying again on restore can notice.
    test_support::write_file(kept_directory_ / kKeptArchiveName, "tampered");

    auto second = service();
    EXPECT_FALSE(second->restore_kept());

    // A kept update that fails to verify is dropped quietly: the service stays idle and does not
    // go to failed.
    EXPECT_EQ(second->status(), UpdateStatus::idle());
    EXPECT_FALSE(std::filesystem::exists(kept_directory_));
}

TEST_F(UpdateFlowTest, ARestoreGivesWayToACheckThatStartedMeanwhile)
{
    auto first = service();
    ASSERT_TRUE(first->check_for_updates());
    ASSERT_EQ(first->download_update().value(), UpdateStatus::ready(update_));

    auto second = service();
    // The second service is put into checking before the restore, which is the order of events
    // when a check overtakes it.
    ASSERT_EQ(second->begin_check(), CheckStart::Began);
    EXPECT_FALSE(second->restore_kept());

    EXPECT_EQ(second->status(), UpdateStatus::checking());
    // The kept update goes as well, although it was valid, so this version would have to be
    // downloaded again.
    EXPECT_FALSE(std::filesystem::exists(kept_directory_));
}

TEST_F(UpdateFlowTest, NothingKeptRestoresNothing)
{
    auto update = service();
    EXPECT_FALSE(update->restore_kept());
    EXPECT_EQ(update->status(), UpdateStatus::idle());
    EXPECT_EQ(site_.request_count(), 0u);
}

TEST_F(UpdateFlowTest, TheScheduleChecksAtOnceAndThenEveryPeriod)
{
    // With no update on offer a check ends quickly as current and leaves the service ready for the
    // next tick.
    answer(204, "");
    auto update = service();
    // start_checks runs until it is stopped, so it needs its own thread. Its copy of the pointer
    // keeps the service alive meanwhile.
    std::jthread schedule([update](std::stop_token stop) { start_checks(update, false, stop, {50ms}); });

    // A lower bound, because the number of ticks within the waiting time depends on the machine.
    EXPECT_TRUE(test_support::eventually([&] { return metadata_requests() >= 3; }));
    schedule.request_stop();
    // The status is read after the schedule has ended, otherwise it could be checking in the
    // middle of a round.
    schedule.join();
    EXPECT_EQ(update->status(), UpdateStatus::current());
}

TEST_F(UpdateFlowTest, AfterARestoreTheFirstScheduledCheckWaitsAWholePeriod)
{
    answer(204, "");
    auto update = service();
    // Taken before the thread starts, so the measured time can only be longer than the schedule's
    // own wait and a slow machine cannot fail the test.
    const auto started = std::chrono::steady_clock::now();
    std::jthread schedule([update](std::stop_token stop) { start_checks(update, true, stop, {400ms}); });

    ASSERT_TRUE(test_support::eventually([&] { return metadata_requests() >= 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
}

TEST_F(UpdateFlowTest, AScheduledTickDuringADownloadIsLost)
{
    offer("/stalled");
    auto update = service();
    ASSERT_TRUE(update->check_for_updates());
    std::thread download([&] { core::discard(update->download_update()); });
    ASSERT_TRUE(test_support::eventually([&] { return update->status().is<UpdateStatus::Downloading>(); }));
    // Includes the request of the check above, so the comparison below shows just what the
    // schedule adds.
    const auto before = metadata_requests();

    // In 150 ms a period of 20 ms gives about seven ticks. They all fall into the download and
    // must neither send a request nor be made up later.
    std::jthread schedule([update](std::stop_token stop) { start_checks(update, false, stop, {20ms}); });
    std::this_thread::sleep_for(150ms);
    schedule.request_stop();
    schedule.join();

    EXPECT_EQ(metadata_requests(), before);
    EXPECT_TRUE(update->status().is<UpdateStatus::Downloading>());
    // Has to come before the join: the stalled route does not finish by itself, so the download's
    // thread would not end.
    ASSERT_TRUE(update->cancel_download());
    download.join();
}

TEST_F(UpdateFlowTest, AStoppedScheduleEndsPromptly)
{
    auto update = service();
    // With the first argument after the service set to true, the schedule begins by waiting a
    // whole default period. The stop has to interrupt that wait, or the join would last as long as
    // the period.
    std::jthread schedule([update](std::stop_token stop) { start_checks(update, true, stop); });
    const auto started = std::chrono::steady_clock::now();
    schedule.request_stop();
    schedule.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

}  // namespace
}  // namespace talvaro::application_update
