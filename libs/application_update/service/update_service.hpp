#pragma once

// The one owner of the update state: the offered update, the verified package once one is held,
// and the status, all behind one lock. Every step of an update is a short transition here that
// first checks the status and refuses when it does not apply; every change is published on the
// status channel, in the order of the changes, since publishing happens under the state lock.
//
// Lock order: the state lock, then the channels' own locks. No transition waits for the network,
// another task or a timer while it holds the state lock; the blocking file work it does hold it
// for (deleting a package directory, saving or discarding the kept update) is short and local.

#include "application_update/commands.hpp"
#include "application_update/service/kept_update.hpp"
#include "application_update/service/package_directory.hpp"
#include "application_update/service/verification.hpp"
#include "application_update/website.hpp"
#include "core/result.hpp"
#include "core/watch.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

namespace talvaro::core {
class TaskRunner;
}
namespace talvaro::logging {
class MainLog;
}

namespace talvaro::application_update {

// The word of the update protocol's only edition.
inline constexpr std::string_view kFreeEdition = "free";

struct UpdateServiceSettings {
    // The kept-update directory; none when the application data directory is unknown.
    std::optional<KeptUpdate> kept_update;
    // Where verifications run; the check and the download hand it to the verifier.
    std::weak_ptr<core::TaskRunner> blocking_pool;
    SignatureVerifier verifier;
    std::shared_ptr<logging::MainLog> log;  // required
};

// What the state lock guards.
struct UpdateState {
    std::optional<UpdateInformation> offered_information;
    // Held only in ready; releasing it deletes its directory.
    std::optional<PackageDirectory> verified_package;
    UpdateStatus status;
};

// How a download ended, as finish_download receives it.
struct DownloadCancelled {};
struct DownloadFinished {
    UpdateInformation information;
    std::variant<PackageDirectory, UpdateErrorCode> result;
};
using DownloadOutcome = std::variant<DownloadCancelled, DownloadFinished>;

// What begin_download hands to the download.
struct DownloadStart {
    UpdateInformation information;
    // The download's generation: its progress and its end count only while it is still current.
    std::uint64_t generation = 0;
    // Changes when the download is cancelled; the present generation counts as seen.
    core::WatchReceiver<std::uint64_t> cancel;
};

// What begin_install hands to the installation, which releases the package when done.
struct InstallStart {
    AvailableUpdate update;
    PackageDirectory package;
};

enum class CheckStart { Began, Refused };

class UpdateService {
public:
    // Exclusive access to the state until dropped. A holder that leaves by an exception leaves
    // the state marked as abandoned, and every later operation stops the process with
    // "update state poisoned" instead of working on a half-changed state.
    class LockedState {
    public:
        LockedState(LockedState&&) = delete;
        LockedState& operator=(LockedState&&) = delete;
        ~LockedState();

        UpdateState& operator*() noexcept { return service_.state_; }
        UpdateState* operator->() noexcept { return &service_.state_; }

    private:
        friend class UpdateService;
        explicit LockedState(UpdateService& service);

        UpdateService& service_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_start_ = 0;
    };

    // Status idle, nothing offered, no verified package, the generation at 0.
    UpdateService(std::shared_ptr<UpdateWebsite> website, std::string edition_word, std::string target,
                  std::string running_version, UpdateServiceSettings settings);
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    LockedState lock();
    UpdateStatus status();
    // A receiver of the status channel that counts the present status as seen.
    core::WatchReceiver<UpdateStatus> subscribe_status() const;

    // Replaces the status in the locked state and sends a copy on the status channel.
    UpdateStatus publish(LockedState& state, UpdateStatus status);

    // From idle, current, available, ready or failed: clears the offer, releases the verified
    // package (the kept update stays on disk) and publishes checking.
    CheckStart begin_check();
    // From available, or failed with an offer: publishes downloading without a percent.
    std::optional<DownloadStart> begin_download();
    // Publishes a new whole percent of the current download; a report without a usable total,
    // of another generation or with an unchanged percent does nothing.
    void report_progress(std::uint64_t generation, std::uint64_t received, std::optional<std::uint64_t> total);
    // Only while downloading: advances the generation, which stops the download, and publishes available.
    core::Result<UpdateStatus, UpdateCommandError> cancel_download();
    // The end of the download of `generation`: ready (the package kept and held) or failed when it
    // counts; otherwise the outcome is released and the present status returned unchanged.
    UpdateStatus finish_download(DownloadOutcome outcome, std::uint64_t generation);
    // Only in ready with a verified package: publishes installing and hands the package over.
    std::optional<InstallStart> begin_install();
    // In whatever state: logs the error, publishes failed with installationFailed.
    UpdateStatus fail_install(AvailableUpdate update, std::string_view error);
    // Outside the busy states: clears the offer, releases the package, discards the kept update
    // and publishes idle.
    core::Result<UpdateStatus, UpdateCommandError> dismiss();

    // The check (service/check.cpp): asks the website, judges the offer, turns a kept update that
    // matches it into ready at once, and publishes current, available, ready or failed. Refused
    // while a check, download or installation runs.
    core::Result<UpdateStatus, UpdateCommandError> check_for_updates();
    // Once at start-up: offers a kept update from an earlier run as ready, when it is newer, its
    // private copy verifies and nothing else has started meanwhile. Whether it did.
    bool restore_kept(std::stop_token stop = {});

    // The download (service/download.cpp): fetches and verifies the offered package, reporting
    // progress, until it ends or cancel_download stops it; a stop request of `stop` abandons it.
    // Refused when no download may start.
    core::Result<UpdateStatus, UpdateCommandError> download_update(std::stop_token stop = {});
    // The package of `information` in a new private directory, verified; a stop request ends the
    // transfer (and the answer is then of no use).
    core::Result<PackageDirectory, UpdateErrorCode>
    fetch_verified(const UpdateInformation& information, const DownloadProgress& progress, std::stop_token stop);

    const std::shared_ptr<UpdateWebsite>& website() const noexcept { return website_; }
    const std::string& edition_word() const noexcept { return edition_word_; }
    const std::string& target() const noexcept { return target_; }
    const std::string& running_version() const noexcept { return running_version_; }
    const std::optional<KeptUpdate>& kept_update() const noexcept { return settings_.kept_update; }
    const std::weak_ptr<core::TaskRunner>& blocking_pool() const noexcept { return settings_.blocking_pool; }
    const SignatureVerifier& verifier() const noexcept { return settings_.verifier; }

private:
    std::shared_ptr<UpdateWebsite> website_;
    std::string edition_word_;
    std::string target_;
    std::string running_version_;
    UpdateServiceSettings settings_;
    std::shared_ptr<logging::MainLog> log_;

    std::mutex mutex_;
    std::atomic<bool> poisoned_ = false;
    UpdateState state_;
    core::WatchSender<UpdateStatus> status_channel_;
    core::WatchSender<std::uint64_t> generation_channel_;
};

// Whole percent of `received` out of a known, non-zero `total`, at most 100, without overflow.
std::uint8_t progress_percent(std::uint64_t received, std::uint64_t total) noexcept;

}  // namespace talvaro::application_update
