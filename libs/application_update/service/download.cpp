/*
 * Downloads the offered package, verifies it and publishes the outcome. The transfer and the
 * verification run on the calling thread, while a second thread waits for a cancel; that cancel
 * and the caller's stop both feed one stop source. The generation taken at the start goes with
 * each progress report and with the final result.
 */
#include "application_update/service/update_service.hpp"
#include "core/thread_start.hpp"

#include <thread>

namespace talvaro::application_update {

core::Result<UpdateStatus, UpdateCommandError> UpdateService::download_update(std::stop_token stop)
{
    auto start = begin_download();
    if (!start)
        return std::unexpected(UpdateCommandError::InvalidAction);
    const auto generation = start->generation;

    // The transfer stops when the download is cancelled or the caller gives up.
    std::stop_source abort;
    // If stop was already requested, the callback runs at once and the transfer starts with its
    // token stopped.
    std::stop_callback caller_stopped(stop, [&abort] { abort.request_stop(); });
    // Declared after abort, so it is joined before abort is destroyed and its reference stays
    // valid.
    std::jthread cancel_watcher = core::start_thread_or_panic(
        "update-cancel", [&abort, cancel = std::move(start->cancel)](std::stop_token done) mutable {
            if (cancel.changed(done))
                abort.request_stop();
        });

    auto result = fetch_verified(
        start->information,
        [this, generation](std::uint64_t received, std::optional<std::uint64_t> total) {
            report_progress(generation, received, total);
        },
        abort.get_token());
    cancel_watcher.request_stop();
    // Joined before abort is read, so the watcher can no longer change the answer.
    cancel_watcher.join();

    // Tested before the result: a stop wins even over a verified package.
    if (abort.stop_requested())
        return finish_download(DownloadCancelled{}, generation);
    DownloadFinished finished{std::move(start->information), UpdateErrorCode::DownloadFailed};
    if (result)
        finished.result = std::move(*result);
    else
        finished.result = result.error();
    return finish_download(std::move(finished), generation);
}

core::Result<PackageDirectory, UpdateErrorCode> UpdateService::fetch_verified(const UpdateInformation& information,
                                                                              const DownloadProgress& progress,
                                                                              std::stop_token stop)
{
    auto directory = PackageDirectory::create();
    if (!directory)
        return std::unexpected(UpdateErrorCode::DownloadFailed);
    const auto package = directory->package_path();
    // Every website error becomes DownloadFailed here, whereas a verification failure keeps its
    // own code.
    if (!website_->download_package_with_progress(information.url, package, progress, stop))
        return std::unexpected(UpdateErrorCode::DownloadFailed);
    TRY(settings_.verifier.verify_package(settings_.blocking_pool, package, information.signature, stop));
    return std::move(*directory);
}

}  // namespace talvaro::application_update
