/*
 * Moves the update through its states, each transition taking the state lock, checking the status
 * and publishing the new one before the lock is released. A download runs outside the lock and
 * carries the generation it began with; cancelling advances that number, so late reports and
 * results no longer match and are dropped. A verified package is owned by the state from the end
 * of the download until begin_install() hands it over, or a new check or a dismissal releases it.
 */
#include "application_update/service/update_service.hpp"

#include "core/panic.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>

#include <exception>

namespace talvaro::application_update {
namespace {

__extension__ typedef unsigned __int128 Wide;

}  // namespace

// `total` must not be zero, as it is the divisor; report_progress() filters that case out. The
// division rounds down, so 999 of 1000 gives 99.
std::uint8_t progress_percent(std::uint64_t received, std::uint64_t total) noexcept
{
    // Formed in 128 bits: received × 100 never overflows.
    const auto percent = static_cast<Wide>(received) * 100 / total;
    // Capped before narrowing: 300 percent would otherwise wrap to 44 in eight bits.
    return static_cast<std::uint8_t>(percent > 100 ? 100 : percent);
}

// The count of exceptions in flight is remembered because a lock may be taken during unwinding;
// only an exception that starts later marks the state.
UpdateService::LockedState::LockedState(UpdateService& service)
    : service_(service), lock_(service.mutex_), exceptions_at_start_(std::uncaught_exceptions())
{
    if (service_.poisoned_.load())
        TALVARO_PANIC("update state poisoned");
}

UpdateService::LockedState::~LockedState()
{
    // This body runs before the member lock_ is destroyed, so the flag is set while the mutex is
    // still held and the next holder sees it.
    if (std::uncaught_exceptions() > exceptions_at_start_)
        service_.poisoned_.store(true);
}

// log_ reads settings_, not the parameter, which has been moved from by then; this relies on
// settings_ being declared before log_.
UpdateService::UpdateService(std::shared_ptr<UpdateWebsite> website, std::string edition_word, std::string target,
                             std::string running_version, UpdateServiceSettings settings)
    : website_(std::move(website)), edition_word_(std::move(edition_word)), target_(std::move(target)),
      running_version_(std::move(running_version)), settings_(std::move(settings)),
      log_(logging::require_log(settings_.log, "UpdateService")),
      status_channel_(core::watch(UpdateStatus::idle()).first), generation_channel_(core::watch(std::uint64_t{0}).first)
{
}

UpdateService::LockedState UpdateService::lock()
{
    // Constructed directly in the caller's variable, which is why the type can do without a move
    // constructor.
    return LockedState(*this);
}

UpdateStatus UpdateService::status()
{
    auto state = lock();
    return state->status;
}

core::WatchReceiver<UpdateStatus> UpdateService::subscribe_status() const
{
    return status_channel_.subscribe();
}

// The LockedState parameter makes callers hold the lock already. Taking it again here would
// deadlock, as the mutex is not recursive.
UpdateStatus UpdateService::publish(LockedState& state, UpdateStatus status)
{
    // The old status goes when it is replaced; the channel receives its own copy.
    state->status = status;
    status_channel_.send(status);
    return status;
}

CheckStart UpdateService::begin_check()
{
    auto state = lock();
    if (state->status.is_busy())
        return CheckStart::Refused;
    state->offered_information.reset();
    state->verified_package.reset();
    publish(state, UpdateStatus::checking());
    return CheckStart::Began;
}

std::optional<DownloadStart> UpdateService::begin_download()
{
    auto state = lock();
    if (!state->offered_information)
        return std::nullopt;
    // Failed is allowed so that a download can be retried: a failed download stores its offer
    // again, and a failed installation leaves it untouched.
    if (!state->status.is<UpdateStatus::Available>() && !state->status.is<UpdateStatus::Failed>())
        return std::nullopt;
    publish(state, UpdateStatus::downloading(available_update(*state->offered_information), std::nullopt));
    // The generation is read and subscribed to under the state lock, so no cancellation can slip
    // in between the two.
    return DownloadStart{*state->offered_information, generation_channel_.borrow(), generation_channel_.subscribe()};
}

void UpdateService::report_progress(std::uint64_t generation, std::uint64_t received,
                                    std::optional<std::uint64_t> total)
{
    // Without a length there is no percentage: the lock is not even taken.
    if (!total || *total == 0)
        return;
    const auto percent = progress_percent(received, *total);
    auto state = lock();
    const auto* downloading = state->status.get<UpdateStatus::Downloading>();
    // Many small reports fall within one percent and are dropped here. A fresh download has no
    // percent yet, so its first 0 is still published.
    if (!downloading || downloading->percent == percent)
        return;
    // A cancelled download may still report while its successor is already downloading; the status
    // alone could not tell them apart.
    if (generation_channel_.borrow() != generation)
        return;
    publish(state, UpdateStatus::downloading(downloading->update, percent));
}

core::Result<UpdateStatus, UpdateCommandError> UpdateService::cancel_download()
{
    auto state = lock();
    const auto* downloading = state->status.get<UpdateStatus::Downloading>();
    if (!downloading)
        return std::unexpected(UpdateCommandError::InvalidAction);
    // Built before publishing, since `downloading` points into the status that publish() replaces.
    auto available = UpdateStatus::available(downloading->update);
    // A download begun at generation 0 is stale once this makes it 1. The next one starts with 1,
    // and a late finish_download() for 0 changes nothing.
    generation_channel_.send_modify([](std::uint64_t& generation) { ++generation; });
    return publish(state, std::move(available));
}

UpdateStatus UpdateService::finish_download(DownloadOutcome outcome, std::uint64_t generation)
{
    auto state = lock();
    const bool counts = generation_channel_.borrow() == generation && state->status.is<UpdateStatus::Downloading>();
    auto* finished = std::get_if<DownloadFinished>(&outcome);
    if (!counts || !finished)
        // A cancelled download or an older generation: its package, if any, goes with `outcome`.
        return state->status;

    if (auto* code = std::get_if<UpdateErrorCode>(&finished->result)) {
        state->offered_information = finished->information;
        return publish(state, UpdateStatus::failed(*code, available_update(finished->information)));
    }
    auto& package = std::get<PackageDirectory>(finished->result);
    // Must precede the move below: a moved-from PackageDirectory has an empty path, and
    // package_path() would then name just "package". A failed save does not keep the update from
    // becoming ready.
    if (settings_.kept_update)
        settings_.kept_update->save(package.package_path(), edition_word_, finished->information);
    state->verified_package = std::move(package);
    state->offered_information = finished->information;
    return publish(state, UpdateStatus::ready(available_update(finished->information)));
}

std::optional<InstallStart> UpdateService::begin_install()
{
    auto state = lock();
    const auto* ready = state->status.get<UpdateStatus::Ready>();
    if (!ready || !state->verified_package)
        return std::nullopt;
    InstallStart start{ready->update, std::move(*state->verified_package)};
    // Moving out of the optional's value leaves the optional engaged, so it is emptied explicitly;
    // otherwise it would still look like a held package.
    state->verified_package.reset();
    publish(state, UpdateStatus::installing(start.update));
    return start;
}

UpdateStatus UpdateService::fail_install(AvailableUpdate update, std::string_view error)
{
    // Logged before the lock is taken, so writing the log does not hold up other transitions.
    log_->error("update:install:fail", {{"error", std::string(error)}});
    auto state = lock();
    return publish(state, UpdateStatus::failed(UpdateErrorCode::InstallationFailed, std::move(update)));
}

core::Result<UpdateStatus, UpdateCommandError> UpdateService::dismiss()
{
    auto state = lock();
    if (state->status.is_busy())
        return std::unexpected(UpdateCommandError::InvalidAction);
    state->offered_information.reset();
    state->verified_package.reset();
    // Without this the next start could offer the dismissed update again through restore_kept().
    if (settings_.kept_update)
        settings_.kept_update->discard();
    return publish(state, UpdateStatus::idle());
}

}  // namespace talvaro::application_update
