/*
 * Drives the update service through its states without any network and checks what it returns,
 * publishes to subscribers, logs and leaves on disk. The fixture builds one service on first use,
 * drive_to walks it to a starting state, and run applies one operation, so a table can cover every
 * pairing of the two. The separate tests after the table cover what a status text cannot show:
 * package ownership, the kept copy on disk, stale generations, threads and poisoning. Settings
 * have to be changed before the first call to service(), and a state guard has to be released
 * before another call that needs the state.
 */
#include "application_update/service/update_service.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace talvaro::application_update {
namespace {

// The transitions never reach the website; the check and the download do.
class UnusedWebsite final : public UpdateWebsite {
public:
    core::Result<std::optional<UpdateInformation>, WebsiteError> request_update(std::string_view,
                                                                                std::string_view) override
    {
        // A call that did get here would look like an ordinary failed request, not like a test
        // failure.
        return std::unexpected(WebsiteError::Unavailable);
    }
    bool accepts_url(std::string_view) const override { return false; }
    core::Result<void, WebsiteError> download_package_with_progress(std::string_view, const std::filesystem::path&,
                                                                    const DownloadProgress&, std::stop_token) override
    {
        return std::unexpected(WebsiteError::Unavailable);
    }
};

// The version and notes address here are repeated in kUpdate and in the JSON texts below, so they
// have to change together. The package address and the third field appear in no status, only in
// the offered information.
const UpdateInformation kOffer{"0.2.0", "https://updates.test/0.2.0.tar.gz", "c2lnbmF0dXJl",
                               "https://updates.test/notes"};
const AvailableUpdate kUpdate{"0.2.0", "https://updates.test/notes"};

// A package directory as the download leaves it.
PackageDirectory downloaded_package(std::string_view content = "package bytes")
{
    // The directory is a real one on disk, owned by the returned object. A failure to make it is
    // thrown, because this helper returns a value and so cannot use the ASSERT macros.
    auto directory = PackageDirectory::create();
    if (!directory)
        throw std::runtime_error(directory.error().display());
    test_support::write_file(directory->package_path(), content);
    // Dereferencing gives an lvalue, so the explicit move is what passes ownership of the
    // directory to the caller.
    return std::move(*directory);
}

// A failing table row prints these as numbers, from 0 for Idle to 10 for FailedInstall, so
// inserting a value in the middle shifts the numbers seen in a trace.
enum class Start {
    Idle,
    Checking,
    Current,
    Available,
    Downloading,
    Ready,
    ReadyWithoutPackage,
    Installing,
    FailedCheck,
    FailedDownload,
    FailedInstall,
};

// Printed as numbers too, from 0 for BeginCheck to 8 for Dismiss. A new operation needs a case in
// run and one table row for each starting state.
enum class Operation {
    BeginCheck,
    BeginDownload,
    ReportProgress,
    CancelDownload,
    FinishWithPackage,
    FinishWithCode,
    BeginInstall,
    FailInstall,
    Dismiss,
};

// Public, so that the transition table can make a fresh one for each of its rows.
class UpdateServiceTest : public ::testing::Test {
public:
    // The setup is done in the constructor and not in SetUp, because the table test constructs
    // fixtures itself and the framework would not call SetUp for those.
    UpdateServiceTest()
    {
        settings_.kept_update = KeptUpdate(kept_directory_);
        settings_.log = log_;
    }

    UpdateService& service()
    {
        // The first call moves settings_ into the service, so a test that alters the settings must
        // do it before anything calls service() or drive_to. Later calls return the same object.
        if (!service_)
            service_ = std::make_unique<UpdateService>(std::make_shared<UnusedWebsite>(), "free", "linux-x86_64",
                                                       "0.1.0", std::move(settings_));
        return *service_;
    }

    // Stores the offer and publishes the status under one guard, so no other thread can see the
    // new status with the old offer. Passing UpdateStatus::ready here gives a ready state that has
    // no package behind it.
    void offer(const UpdateInformation& information, UpdateStatus status)
    {
        auto state = service().lock();
        state->offered_information = information;
        service().publish(state, std::move(status));
    }

    // Brings the service to `start` through its own transitions.
    void drive_to(Start start)
    {
        auto& s = service();
        // Most cases first drive to the state before their own: FailedInstall passes through
        // Checking, Available, Downloading, Ready and Installing. The walk starts with
        // begin_check, so it expects a fresh service, and Idle does nothing at all. The function
        // returns void because the ASSERT macros need that; a failed one ends only the call it is
        // in.
        switch (start) {
        case Start::Idle: return;
        case Start::Checking: ASSERT_EQ(s.begin_check(), CheckStart::Began); return;
        case Start::Current: {
            drive_to(Start::Checking);
            auto state = s.lock();
            s.publish(state, UpdateStatus::current());
            return;
        }
        case Start::Available:
            drive_to(Start::Checking);
            offer(kOffer, UpdateStatus::available(kUpdate));
            return;
        case Start::Downloading: {
            drive_to(Start::Available);
            auto download = s.begin_download();
            ASSERT_TRUE(download.has_value());
            // Later reports and finishes must name this generation to be accepted, so it outlives
            // the local download object. The cancel receiver inside that object is dropped here,
            // and a test that needs it calls begin_download itself.
            generation_ = download->generation;
            return;
        }
        case Start::Ready:
            drive_to(Start::Downloading);
            ASSERT_TRUE(s.finish_download(DownloadFinished{kOffer, downloaded_package()}, generation_)
                            .is<UpdateStatus::Ready>());
            return;
        // Publishes ready straight from a check, with no download, so verified_package stays
        // empty. That is the one difference from Ready, and it makes begin_install refuse.
        case Start::ReadyWithoutPackage:
            drive_to(Start::Checking);
            offer(kOffer, UpdateStatus::ready(kUpdate));
            return;
        case Start::Installing: {
            drive_to(Start::Ready);
            // The install value, which now holds the package, is destroyed on return, yet the
            // service stays in Installing until fail_install is called.
            auto install = s.begin_install();
            ASSERT_TRUE(install.has_value());
            return;
        }
        case Start::FailedCheck: {
            drive_to(Start::Checking);
            auto state = s.lock();
            // No update is attached and no offer was stored, so unlike the other two failed states
            // this one cannot go on to a download.
            s.publish(state, UpdateStatus::failed(UpdateErrorCode::Unavailable, std::nullopt));
            return;
        }
        case Start::FailedDownload:
            drive_to(Start::Downloading);
            ASSERT_TRUE(s.finish_download(DownloadFinished{kOffer, UpdateErrorCode::DownloadFailed}, generation_)
                            .is<UpdateStatus::Failed>());
            return;
        case Start::FailedInstall:
            drive_to(Start::Installing);
            s.fail_install(kUpdate, "extraction failed");
            return;
        }
    }

    // The operation's status, or none when it was refused.
    std::optional<UpdateStatus> run(Operation operation)
    {
        // The operations refuse in different ways: CheckStart::Refused, an empty result or an
        // error. All become an empty optional here. Where an operation hands back no status of its
        // own, the current one is read from the service instead.
        auto& s = service();
        switch (operation) {
        case Operation::BeginCheck:
            if (s.begin_check() == CheckStart::Refused)
                return std::nullopt;
            return s.status();
        case Operation::BeginDownload:
            if (!s.begin_download())
                return std::nullopt;
            return s.status();
        // 500 of 1000 is 50 percent, the figure in kDownloadingHalf. Outside a download
        // generation_ is either 0 or that of a download already ended, and the report has to be
        // ignored.
        case Operation::ReportProgress: s.report_progress(generation_, 500, 1000); return s.status();
        case Operation::CancelDownload: {
            auto status = s.cancel_download();
            if (!status) {
                // The error is checked here because the empty optional returned next no longer
                // carries it.
                EXPECT_EQ(status.error(), UpdateCommandError::InvalidAction);
                return std::nullopt;
            }
            return *status;
        }
        case Operation::FinishWithPackage:
            return s.finish_download(DownloadFinished{kOffer, downloaded_package()}, generation_);
        case Operation::FinishWithCode:
            return s.finish_download(DownloadFinished{kOffer, UpdateErrorCode::VerificationFailed}, generation_);
        case Operation::BeginInstall:
            if (!s.begin_install())
                return std::nullopt;
            return s.status();
        // This one has no refusal: the table expects a failed status from every starting state,
        // even Idle.
        case Operation::FailInstall: return s.fail_install(kUpdate, "replacement failed");
        case Operation::Dismiss: {
            auto status = s.dismiss();
            if (!status) {
                EXPECT_EQ(status.error(), UpdateCommandError::InvalidAction);
                return std::nullopt;
            }
            return *status;
        }
        }
        // Every case above returns, so only a value outside the enumeration gets here.
        return std::nullopt;
    }

    // Shared with the service through the settings, so a test can still read the captured lines
    // after the settings have been moved away.
    std::shared_ptr<logging::CapturingMainLog> log_ = std::make_shared<logging::CapturingMainLog>();
    // Members are built in this order and destroyed in reverse. The directory must come before
    // kept_directory_, which is made from its path, and before service_, so that it still exists
    // while the service is being destroyed.
    test_support::TempDir dir_{"talvaro-update-service"};
    std::filesystem::path kept_directory_ = dir_.path() / "updates";
    UpdateServiceSettings settings_;
    std::unique_ptr<UpdateService> service_;
    // Set by drive_to when it starts a download. A test that calls begin_download directly must
    // use the generation from that result, since this field is not updated.
    std::uint64_t generation_ = 0;
};

struct TransitionCase {
    Start from;
    Operation operation;
    // The JSON of the status after it; "refused" when the operation refused (nothing published),
    // "unchanged" when it returned without publishing.
    std::string_view after;
};

// The texts are compared character by character, so key order, spacing and an explicit null all
// count.
constexpr std::string_view kAvailable =
    R"({"status":"available","update":{"version":"0.2.0","releaseNotesUrl":"https://updates.test/notes"}})";
// The percent is null, not 0, until a report with a known total arrives.
constexpr std::string_view kDownloading =
    R"({"status":"downloading","update":{"version":"0.2.0","releaseNotesUrl":"https://updates.test/notes"},"percent":null})";
constexpr std::string_view kDownloadingHalf =
    R"({"status":"downloading","update":{"version":"0.2.0","releaseNotesUrl":"https://updates.test/notes"},"percent":50})";
constexpr std::string_view kReady =
    R"({"status":"ready","update":{"version":"0.2.0","releaseNotesUrl":"https://updates.test/notes"}})";
constexpr std::string_view kInstalling =
    R"({"status":"installing","update":{"version":"0.2.0","releaseNotesUrl":"https://updates.test/notes"}})";
constexpr std::string_view kVerificationFailed =
    R"({"status":"failed","error":{"code":"verificationFailed"},"update":{"version":"0.2.0","releaseNotesUrl":"https://updates.test/notes"}})";
// Carries only the code. The message given to fail_install goes to the log and does not appear in
// the status.
constexpr std::string_view kInstallationFailed =
    R"({"status":"failed","error":{"code":"installationFailed"},"update":{"version":"0.2.0","releaseNotesUrl":"https://updates.test/notes"}})";
constexpr std::string_view kChecking = R"({"status":"checking"})";
constexpr std::string_view kIdle = R"({"status":"idle"})";
// Neither this nor "unchanged" is JSON, so they cannot be mistaken for the text of a real status.
constexpr std::string_view kRefused = "refused";
constexpr std::string_view kUnchanged = "unchanged";

// clang-format off
constexpr TransitionCase kTransitions[] = {
    {Start::Idle, Operation::BeginCheck, kChecking},
    {Start::Checking, Operation::BeginCheck, kRefused},
    {Start::Current, Operation::BeginCheck, kChecking},
    {Start::Available, Operation::BeginCheck, kChecking},
    {Start::Downloading, Operation::BeginCheck, kRefused},
    {Start::Ready, Operation::BeginCheck, kChecking},
    {Start::ReadyWithoutPackage, Operation::BeginCheck, kChecking},
    {Start::Installing, Operation::BeginCheck, kRefused},
    {Start::FailedCheck, Operation::BeginCheck, kChecking},
    {Start::FailedDownload, Operation::BeginCheck, kChecking},
    {Start::FailedInstall, Operation::BeginCheck, kChecking},

    {Start::Idle, Operation::BeginDownload, kRefused},
    {Start::Checking, Operation::BeginDownload, kRefused},
    {Start::Current, Operation::BeginDownload, kRefused},
    {Start::Available, Operation::BeginDownload, kDownloading},
    {Start::Downloading, Operation::BeginDownload, kRefused},
    {Start::Ready, Operation::BeginDownload, kRefused},
    {Start::ReadyWithoutPackage, Operation::BeginDownload, kRefused},
    {Start::Installing, Operation::BeginDownload, kRefused},
    {Start::FailedCheck, Operation::BeginDownload, kRefused},
    {Start::FailedDownload, Operation::BeginDownload, kDownloading},
    {Start::FailedInstall, Operation::BeginDownload, kDownloading},

    {Start::Idle, Operation::ReportProgress, kUnchanged},
    {Start::Checking, Operation::ReportProgress, kUnchanged},
    {Start::Current, Operation::ReportProgress, kUnchanged},
    {Start::Available, Operation::ReportProgress, kUnchanged},
    {Start::Downloading, Operation::ReportProgress, kDownloadingHalf},
    {Start::Ready, Operation::ReportProgress, kUnchanged},
    {Start::ReadyWithoutPackage, Operation::ReportProgress, kUnchanged},
    {Start::Installing, Operation::ReportProgress, kUnchanged},
    {Start::FailedCheck, Operation::ReportProgress, kUnchanged},
    {Start::FailedDownload, Operation::ReportProgress, kUnchanged},
    {Start::FailedInstall, Operation::ReportProgress, kUnchanged},

    {Start::Idle, Operation::CancelDownload, kRefused},
    {Start::Checking, Operation::CancelDownload, kRefused},
    {Start::Current, Operation::CancelDownload, kRefused},
    {Start::Available, Operation::CancelDownload, kRefused},
    {Start::Downloading, Operation::CancelDownload, kAvailable},
    {Start::Ready, Operation::CancelDownload, kRefused},
    {Start::ReadyWithoutPackage, Operation::CancelDownload, kRefused},
    {Start::Installing, Operation::CancelDownload, kRefused},
    {Start::FailedCheck, Operation::CancelDownload, kRefused},
    {Start::FailedDownload, Operation::CancelDownload, kRefused},
    {Start::FailedInstall, Operation::CancelDownload, kRefused},

    {Start::Idle, Operation::FinishWithPackage, kUnchanged},
    {Start::Checking, Operation::FinishWithPackage, kUnchanged},
    {Start::Current, Operation::FinishWithPackage, kUnchanged},
    {Start::Available, Operation::FinishWithPackage, kUnchanged},
    {Start::Downloading, Operation::FinishWithPackage, kReady},
    {Start::Ready, Operation::FinishWithPackage, kUnchanged},
    {Start::ReadyWithoutPackage, Operation::FinishWithPackage, kUnchanged},
    {Start::Installing, Operation::FinishWithPackage, kUnchanged},
    {Start::FailedCheck, Operation::FinishWithPackage, kUnchanged},
    {Start::FailedDownload, Operation::FinishWithPackage, kUnchanged},
    {Start::FailedInstall, Operation::FinishWithPackage, kUnchanged},

    {Start::Idle, Operation::FinishWithCode, kUnchanged},
    {Start::Checking, Operation::FinishWithCode, kUnchanged},
    {Start::Current, Operation::FinishWithCode, kUnchanged},
    {Start::Available, Operation::FinishWithCode, kUnchanged},
    {Start::Downloading, Operation::FinishWithCode, kVerificationFailed},
    {Start::Ready, Operation::FinishWithCode, kUnchanged},
    {Start::ReadyWithoutPackage, Operation::FinishWithCode, kUnchanged},
    {Start::Installing, Operation::FinishWithCode, kUnchanged},
    {Start::FailedCheck, Operation::FinishWithCode, kUnchanged},
    {Start::FailedDownload, Operation::FinishWithCode, kUnchanged},
    {Start::FailedInstall, Operation::FinishWithCode, kUnchanged},

    {Start::Idle, Operation::BeginInstall, kRefused},
    {Start::Checking, Operation::BeginInstall, kRefused},
    {Start::Current, Operation::BeginInstall, kRefused},
    {Start::Available, Operation::BeginInstall, kRefused},
    {Start::Downloading, Operation::BeginInstall, kRefused},
    {Start::Ready, Operation::BeginInstall, kInstalling},
    {Start::ReadyWithoutPackage, Operation::BeginInstall, kRefused},
    {Start::Installing, Operation::BeginInstall, kRefused},
    {Start::FailedCheck, Operation::BeginInstall, kRefused},
    {Start::FailedDownload, Operation::BeginInstall, kRefused},
    {Start::FailedInstall, Operation::BeginInstall, kRefused},

    {Start::Idle, Operation::FailInstall, kInstallationFailed},
    {Start::Checking, Operation::FailInstall, kInstallationFailed},
    {Start::Current, Operation::FailInstall, kInstallationFailed},
    {Start::Available, Operation::FailInstall, kInstallationFailed},
    {Start::Downloading, Operation::FailInstall, kInstallationFailed},
    {Start::Ready, Operation::FailInstall, kInstallationFailed},
    {Start::ReadyWithoutPackage, Operation::FailInstall, kInstallationFailed},
    {Start::Installing, Operation::FailInstall, kInstallationFailed},
    {Start::FailedCheck, Operation::FailInstall, kInstallationFailed},
    {Start::FailedDownload, Operation::FailInstall, kInstallationFailed},
    {Start::FailedInstall, Operation::FailInstall, kInstallationFailed},

    {Start::Idle, Operation::Dismiss, kIdle},
    {Start::Checking, Operation::Dismiss, kRefused},
    {Start::Current, Operation::Dismiss, kIdle},
    {Start::Available, Operation::Dismiss, kIdle},
    {Start::Downloading, Operation::Dismiss, kRefused},
    {Start::Ready, Operation::Dismiss, kIdle},
    {Start::ReadyWithoutPackage, Operation::Dismiss, kIdle},
    {Start::Installing, Operation::Dismiss, kRefused},
    {Start::FailedCheck, Operation::Dismiss, kIdle},
    {Start::FailedDownload, Operation::Dismiss, kIdle},
    {Start::FailedInstall, Operation::Dismiss, kIdle},
};
// clang-format on

TEST(UpdateServiceTransitions, FollowTheTransitionTable)
{
    for (const auto& c : kTransitions) {
        SCOPED_TRACE("from " + std::to_string(static_cast<int>(c.from)) + " operation " +
                     std::to_string(static_cast<int>(c.operation)));
        // The framework's test class is abstract, so TestBody is given an empty body just to allow
        // an object. Declared inside the loop, each row gets its own service, temporary directory
        // and log, and nothing carries over from the row before.
        struct Fixture : UpdateServiceTest {
            void TestBody() override {}
        } fixture;
        fixture.drive_to(c.from);
        // Subscribed only after drive_to, so the transitions that led to the starting state do not
        // count as changes.
        auto channel = fixture.service().subscribe_status();
        const auto before = fixture.service().status();

        const auto after = fixture.run(c.operation);

        if (c.after == kRefused || c.after == kUnchanged) {
            // A refusal must give no status, while "unchanged" must still give one. For both, the
            // stored status has to be equal and the channel silent; the channel check also catches
            // publishing the same status a second time.
            EXPECT_EQ(c.after == kRefused, !after.has_value());
            EXPECT_EQ(fixture.service().status(), before);
            EXPECT_FALSE(channel.has_changed());
        } else {
            // Has to be fatal, because the next line dereferences the optional.
            ASSERT_TRUE(after.has_value());
            EXPECT_EQ(to_json_text(*after), c.after);
            EXPECT_EQ(to_json_text(fixture.service().status()), c.after);
            // Read before borrow_and_update, which marks the value as seen. FailInstall from
            // FailedInstall publishes a status equal to the previous one, and this expects a
            // change there too, so the channel has to signal each publish and not only a
            // difference.
            EXPECT_TRUE(channel.has_changed());
            EXPECT_EQ(to_json_text(channel.borrow_and_update()), c.after);
        }
    }
}

TEST_F(UpdateServiceTest, StartsIdleWithNothingOffered)
{
    EXPECT_EQ(service().status(), UpdateStatus::idle());
    // The guard is taken after the status has been read, because status() needs the same state.
    auto state = service().lock();
    EXPECT_FALSE(state->offered_information.has_value());
    EXPECT_FALSE(state->verified_package.has_value());
}

struct PercentCase {
    std::uint64_t received;
    std::uint64_t total;
    std::uint8_t percent;
};

TEST(ProgressPercent, IsTheWholePercentRoundedDownAndAtMost100)
{
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // The large values guard against overflow: multiplying 2^62 by 100 in 64 bits wraps to 0 and
    // would give 0 percent, not 100. The largest value is odd, so half of it, rounded down, is
    // just under 50 percent and gives 49. Received bytes beyond the total are held at 100.
    constexpr PercentCase cases[] = {
        {0, 1000, 0},
        {9, 1000, 0},
        {10, 1000, 1},
        {999, 1000, 99},
        {1000, 1000, 100},
        {1500, 1000, 100},
        {1, 3, 33},
        {2, 3, 66},
        {std::uint64_t{1} << 62, std::uint64_t{1} << 62, 100},
        {(std::uint64_t{1} << 62) - 1, std::uint64_t{1} << 62, 99},
        {kMax, kMax, 100},
        {kMax / 2, kMax, 49},
        {kMax, 1, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.received) + " of " + std::to_string(c.total));
        EXPECT_EQ(progress_percent(c.received, c.total), c.percent);
    }
}

TEST_F(UpdateServiceTest, ProgressWithoutAKnownLengthNeverPublishesAPercent)
{
    drive_to(Start::Downloading);
    auto channel = service().subscribe_status();
    // A missing total and a total of 0 must act alike: no percent can be worked out, and 0 must
    // not be divided by. The status keeps the null percent it had when the download began.
    for (const auto total : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0)}) {
        service().report_progress(generation_, 100, total);
        service().report_progress(generation_, 1 << 20, total);
    }
    EXPECT_FALSE(channel.has_changed());
    EXPECT_EQ(to_json_text(service().status()), kDownloading);
}

TEST_F(UpdateServiceTest, ProgressPublishesOnlyWhenTheWholePercentChanges)
{
    drive_to(Start::Downloading);
    auto channel = service().subscribe_status();
    // An empty published means that the report must not reach the channel.
    struct Step {
        std::uint64_t received;
        std::optional<std::uint8_t> published;
    };
    // Zero bytes publish 0 because the percent before it was null. 5 and 9 of 1000 are still 0, 10
    // gives 1, 15 is still 1, and 1500 is capped at the 100 already published.
    const Step steps[] = {
        {0, 0},    {5, std::nullopt}, {9, std::nullopt},    {10, 1}, {15, std::nullopt},
        {999, 99}, {1000, 100},       {1500, std::nullopt},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.received);
        service().report_progress(generation_, step.received, 1000);
        EXPECT_EQ(channel.has_changed(), step.published.has_value());
        if (step.published) {
            // Also marks the status as seen, so the next step's has_changed speaks for that step
            // alone.
            EXPECT_EQ(channel.borrow_and_update(), UpdateStatus::downloading(kUpdate, *step.published));
        }
    }
}

TEST_F(UpdateServiceTest, ProgressOfACancelledGenerationChangesNothingEvenUnderANewDownload)
{
    drive_to(Start::Downloading);
    // Saved before the second download, whose own number is in its result.
    const auto first = generation_;
    ASSERT_TRUE(service().cancel_download().has_value());
    auto second = service().begin_download();
    ASSERT_TRUE(second.has_value());
    // A cancel and a new start together advance the generation by exactly one.
    EXPECT_EQ(second->generation, first + 1);

    auto channel = service().subscribe_status();
    // The service is downloading again, so the state alone would accept this report. Only the
    // generation tells the old download from the new one.
    service().report_progress(first, 500, 1000);
    EXPECT_FALSE(channel.has_changed());
    service().report_progress(second->generation, 500, 1000);
    EXPECT_EQ(channel.borrow_and_update(), UpdateStatus::downloading(kUpdate, 50));
}

TEST_F(UpdateServiceTest, CancellingWakesTheDownloadsReceiverAndKeepsTheOffer)
{
    drive_to(Start::Available);
    auto download = service().begin_download();
    ASSERT_TRUE(download.has_value());
    // The receiver must start out quiet, or the change seen after cancel_download would prove
    // nothing.
    EXPECT_FALSE(download->cancel.has_changed());
    EXPECT_EQ(service().cancel_download().value(), UpdateStatus::available(kUpdate));
    EXPECT_TRUE(download->cancel.has_changed());
    auto state = service().lock();
    EXPECT_EQ(state->offered_information, kOffer);
}

TEST_F(UpdateServiceTest, AStaleDownloadsEndReturnsTheNewDownloadsStatusAndRemovesItsPackage)
{
    drive_to(Start::Downloading);
    const auto stale = generation_;
    ASSERT_TRUE(service().cancel_download().has_value());
    auto current = service().begin_download();
    ASSERT_TRUE(current.has_value());
    // 300 of 1000 gives the new download a percent of 30, so the status returned below can be
    // recognised as its own.
    service().report_progress(current->generation, 300, 1000);

    auto package = downloaded_package();
    // Copied now, because the package is moved into finish_download and cannot be asked
    // afterwards.
    const auto package_directory = package.path();
    auto channel = service().subscribe_status();
    const auto status = service().finish_download(DownloadFinished{kOffer, std::move(package)}, stale);

    EXPECT_EQ(status, UpdateStatus::downloading(kUpdate, 30));
    EXPECT_FALSE(channel.has_changed());
    // finish_download took ownership of the package, so it must remove the directory even though
    // it ignores the result. Nothing may be saved as the kept update either.
    EXPECT_FALSE(std::filesystem::exists(package_directory));
    EXPECT_FALSE(std::filesystem::exists(kept_directory_));
    auto state = service().lock();
    EXPECT_FALSE(state->verified_package.has_value());
}

TEST_F(UpdateServiceTest, ACancelledOutcomeIsReleasedWithoutPublishing)
{
    drive_to(Start::Downloading);
    auto channel = service().subscribe_status();
    // The status stays at downloading: publishing the available status is the work of
    // cancel_download, not of the download's own end.
    EXPECT_EQ(service().finish_download(DownloadCancelled{}, generation_),
              UpdateStatus::downloading(kUpdate, std::nullopt));
    EXPECT_FALSE(channel.has_changed());
}

TEST_F(UpdateServiceTest, AFinishedDownloadIsKeptThenHeldAsTheVerifiedPackage)
{
    drive_to(Start::Downloading);
    auto package = downloaded_package("verified bytes");
    const auto package_directory = package.path();
    auto information = kOffer;
    // Differs from the stored offer on purpose. The checks below then show that the information
    // delivered with the package is what gets saved and what replaces the offer.
    information.url = "https://updates.test/elsewhere.tar.gz";

    EXPECT_EQ(service().finish_download(DownloadFinished{information, std::move(package)}, generation_),
              UpdateStatus::ready(kUpdate));

    EXPECT_EQ(test_support::read_file(kept_directory_ / "update.app.tar.gz"), "verified bytes");
    // Read back through a separate KeptUpdate, with the same "free" and "0.1.0" that service()
    // gives the service.
    const auto kept = KeptUpdate(kept_directory_).read("free", "0.1.0");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->information, information);
    auto state = service().lock();
    ASSERT_TRUE(state->verified_package.has_value());
    // The held package is still in the directory it was downloaded to, so the kept file is a
    // second copy and not the same one moved.
    EXPECT_EQ(state->verified_package->path(), package_directory);
    EXPECT_EQ(state->offered_information, information);
}

TEST_F(UpdateServiceTest, AFailedKeptSaveStillPublishesReady)
{
    // A file where the kept-update directory should be: the save cannot make it.
    test_support::write_file(kept_directory_, "in the way");
    drive_to(Start::Downloading);
    // Keeping a copy on disk is optional to the result: when the save fails, the package is still
    // held and the update is still ready to install.
    EXPECT_EQ(service().finish_download(DownloadFinished{kOffer, downloaded_package()}, generation_),
              UpdateStatus::ready(kUpdate));
    auto state = service().lock();
    EXPECT_TRUE(state->verified_package.has_value());
}

TEST_F(UpdateServiceTest, WithoutAKeptUpdateAFinishedDownloadKeepsNothing)
{
    // Must come before drive_to, whose first call to service() moves the settings away.
    settings_.kept_update.reset();
    drive_to(Start::Ready);
    EXPECT_FALSE(std::filesystem::exists(kept_directory_));
    EXPECT_EQ(service().dismiss().value(), UpdateStatus::idle());
}

TEST_F(UpdateServiceTest, DismissInReadyRemovesThePackageAndTheKeptUpdate)
{
    drive_to(Start::Ready);
    std::filesystem::path package_directory;
    {
        // The inner scope releases the guard before dismiss, which has to change the same state.
        // The path is copied out, since the package will be gone by the time it is checked.
        auto state = service().lock();
        package_directory = state->verified_package->path();
    }
    // Shows that there was something to remove, without which the later check for absence would
    // pass for nothing.
    ASSERT_TRUE(std::filesystem::exists(kept_directory_));
    EXPECT_EQ(service().dismiss().value(), UpdateStatus::idle());
    EXPECT_FALSE(std::filesystem::exists(package_directory));
    EXPECT_FALSE(std::filesystem::exists(kept_directory_));
    auto state = service().lock();
    EXPECT_FALSE(state->offered_information.has_value());
}

TEST_F(UpdateServiceTest, BeginCheckInReadyRemovesThePackageButLeavesTheKeptUpdate)
{
    drive_to(Start::Ready);
    std::filesystem::path package_directory;
    {
        auto state = service().lock();
        package_directory = state->verified_package->path();
    }
    EXPECT_EQ(service().begin_check(), CheckStart::Began);
    EXPECT_FALSE(std::filesystem::exists(package_directory));
    // The contrast with dismiss: a new check drops the offer and the held package, but the copy
    // kept on disk stays.
    EXPECT_TRUE(std::filesystem::exists(kept_directory_ / "update.json"));
    auto state = service().lock();
    EXPECT_FALSE(state->offered_information.has_value());
    EXPECT_FALSE(state->verified_package.has_value());
}

TEST_F(UpdateServiceTest, BeginInstallHandsThePackageOverAndKeepsTheOffer)
{
    drive_to(Start::Ready);
    auto install = service().begin_install();
    ASSERT_TRUE(install.has_value());
    EXPECT_EQ(install->update, kUpdate);
    // The package now belongs to install, so its file is there while that object lives, and the
    // service no longer holds it.
    EXPECT_TRUE(std::filesystem::exists(install->package.package_path()));
    EXPECT_EQ(service().status(), UpdateStatus::installing(kUpdate));
    auto state = service().lock();
    EXPECT_FALSE(state->verified_package.has_value());
    // The offer stays so that a failed installation can be followed by another download, as the
    // table expects from FailedInstall.
    EXPECT_EQ(state->offered_information, kOffer);
}

TEST_F(UpdateServiceTest, BeginInstallInReadyWithoutAPackageIsRefusedAndStaysReady)
{
    drive_to(Start::ReadyWithoutPackage);
    // Being ready is not enough without a verified package. The refusal leaves the status as it
    // was and does not turn it into a failure.
    EXPECT_FALSE(service().begin_install().has_value());
    EXPECT_EQ(service().status(), UpdateStatus::ready(kUpdate));
}

TEST_F(UpdateServiceTest, FailInstallLogsTheErrorAndPublishesFailedInAnyState)
{
    // Called on a fresh idle service with no offer, so the update in the status can only come from
    // the argument.
    EXPECT_EQ(service().fail_install(kUpdate, "tar exited with status 2"),
              UpdateStatus::failed(UpdateErrorCode::InstallationFailed, kUpdate));
    const auto line = log_->find("update:install:fail");
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->level, logging::LogLevel::Error);
    // The full message is kept in the log, while the published status has just the code.
    EXPECT_EQ(line->meta, (nlohmann::json{{"error", "tar exited with status 2"}}));
}

TEST_F(UpdateServiceTest, AFailedCheckCarriesNoUpdateAndADownloadCannotFollowIt)
{
    drive_to(Start::FailedCheck);
    EXPECT_EQ(to_json_text(service().status()), R"({"status":"failed","error":{"code":"unavailable"},"update":null})");
    // A download needs stored information, not merely a failed state: FailedDownload still has its
    // offer and can start again.
    EXPECT_FALSE(service().begin_download().has_value());
}

TEST_F(UpdateServiceTest, AFailedDownloadKeepsTheOfferForAnotherDownload)
{
    drive_to(Start::FailedDownload);
    EXPECT_EQ(
        to_json_text(service().status()),
        R"({"status":"failed","error":{"code":"downloadFailed"},"update":{"version":"0.2.0","releaseNotesUrl":"https://updates.test/notes"}})");
    auto download = service().begin_download();
    ASSERT_TRUE(download.has_value());
    // The whole offer comes back, including the package address that the status does not show.
    EXPECT_EQ(download->information, kOffer);
}

TEST_F(UpdateServiceTest, AReceiverSeesTheNewestStatusInOrder)
{
    auto channel = service().subscribe_status();
    // A new receiver counts the current status as already seen.
    EXPECT_FALSE(channel.has_changed());
    drive_to(Start::Downloading);
    service().report_progress(generation_, 1, 4);
    // Several statuses were published since subscribing, but one read gives the latest, 1 of 4
    // being 25 percent, and leaves nothing waiting.
    EXPECT_EQ(channel.borrow_and_update(), UpdateStatus::downloading(kUpdate, 25));
    EXPECT_FALSE(channel.has_changed());
}

TEST_F(UpdateServiceTest, TransitionsFromSeveralThreadsStayConsistent)
{
    // Also creates the service before any thread starts, since the creation on first use in
    // service() has no lock.
    drive_to(Start::Available);
    std::atomic<bool> done = false;
    std::vector<std::jthread> reporters;
    for (int t = 0; t < 3; ++t) {
        // The counter is captured by value because the loop changes it while the threads run.
        // Everything else is shared by reference.
        reporters.emplace_back([&, t] {
            std::uint64_t received = 0;
            while (!done.load()) {
                // Reports of the current and of stale generations, racing the downloads and cancels below.
                service().report_progress(static_cast<std::uint64_t>(t) * 67, received++ % 1001, 1000);
                const auto status = service().status();
                // Nothing dismisses the update during the test, so the status may only move
                // between available and downloading.
                EXPECT_FALSE(status.is<UpdateStatus::Idle>());
            }
        });
    }
    auto channel = service().subscribe_status();
    for (int round = 0; round < 200; ++round) {
        auto download = service().begin_download();
        ASSERT_TRUE(download.has_value());
        ASSERT_TRUE(service().cancel_download().has_value());
        EXPECT_TRUE(download->cancel.has_changed());
    }
    // Has to be set before the threads are joined, or their loops would not end.
    done.store(true);
    // Destroying a jthread joins it, so no report is still running when the final status is read.
    reporters.clear();
    // Each round ends with a cancel, so available is the last state, and a late report must not
    // bring the download back.
    EXPECT_EQ(service().status(), UpdateStatus::available(kUpdate));
    EXPECT_TRUE(channel.has_changed());
}

TEST_F(UpdateServiceTest, AHolderThatLeavesByAnExceptionPoisonsTheState)
{
    // This style runs the test again from its start in a new process, so the state is poisoned
    // there too before the expected death.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    try {
        auto state = service().lock();
        // Leaving the block destroys the guard while the exception is unwinding, and that is what
        // marks the state as poisoned.
        throw std::runtime_error("a failure while the state was half changed");
    } catch (const std::runtime_error&) {
    }
    // Even a plain read must end the process with this message, so that a state left half changed
    // is not used.
    EXPECT_DEATH(core::discard(service().status()), "update state poisoned");
}

}  // namespace
}  // namespace talvaro::application_update
