/*
 * Runs an update check, and restores a package kept from an earlier download. A check is admitted
 * by begin_check, then asks the website and verifies a matching kept package, all before taking
 * the lock; the lock covers storing the offer, the package and the status together. Restoring
 * takes the same last steps without asking the website, and gives way if the status is no longer
 * Idle.
 */
#include "application_update/service/detail/check.hpp"

#include "application_update/detail/update_check.hpp"
#include "application_update/service/update_service.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::application_update {

void log_check_failure(logging::MainLog& log, const UpdateStatus& outcome)
{
    const auto* failed = outcome.get<UpdateStatus::Failed>();
    if (!failed)
        return;
    log.warn("update:check:failed", {{"operation", "check"}, {"errorCode", std::string(log_word(failed->error.code))}});
}

core::Result<UpdateStatus, UpdateCommandError> UpdateService::check_for_updates()
{
    if (begin_check() == CheckStart::Refused)
        return std::unexpected(UpdateCommandError::InvalidAction);

    std::optional<UpdateInformation> offered;
    UpdateStatus outcome;
    // From here to publish there is no early return: a failed request also becomes a status, so an
    // admitted check ends by publishing its outcome.
    auto answer = website_->request_update(target_, running_version_);
    if (!answer)
        outcome = UpdateStatus::failed(update_error_code(answer.error()), std::nullopt);
    else if (!*answer)
        outcome = UpdateStatus::current();
    else if (!valid(*website_, **answer, running_version_))
        outcome = UpdateStatus::failed(UpdateErrorCode::Unavailable, std::nullopt);
    else {
        // Must come before the next line, which moves the information out of the answer.
        outcome = UpdateStatus::available(available_update(**answer));
        offered = std::move(**answer);
    }
    log_check_failure(*log_, outcome);

    // A kept download of the very offer makes it ready without fetching it again.
    std::optional<PackageDirectory> copy;
    if (const auto& kept = settings_.kept_update) {
        // A failed outcome meets neither condition, because offered is set only for a valid offer;
        // a passing network failure therefore does not cost the kept download.
        if (outcome.is<UpdateStatus::Current>())
            kept->discard();
        else if (offered) {
            if (const auto archive = kept->matching_archive(edition_word_, running_version_, *offered))
                copy = settings_.verifier.verified_copy(settings_.blocking_pool, *archive, offered->signature);
            if (copy)
                outcome = UpdateStatus::ready(available_update(*offered));
            else
                kept->discard();
        }
    }

    auto state = lock();
    // Both are assigned even when empty, so a check without an offer clears what an earlier one
    // stored.
    state->offered_information = std::move(offered);
    state->verified_package = std::move(copy);
    return publish(state, std::move(outcome));
}

bool UpdateService::restore_kept(std::stop_token stop)
{
    const auto& kept = settings_.kept_update;
    if (!kept)
        return false;
    auto package = kept->read(edition_word_, running_version_);
    if (!package)
        return false;
    // Verified outside the lock: a command may change the status meanwhile, and then wins.
    auto copy = settings_.verifier.verified_copy(settings_.blocking_pool, package->archive_path,
                                                 package->information.signature, stop);

    auto state = lock();
    if (!copy || !state->status.is<UpdateStatus::Idle>()) {
        copy.reset();
        kept->discard();
        return false;
    }
    // Copied, not moved, because the status built below still reads package->information.
    state->offered_information = package->information;
    state->verified_package = std::move(copy);
    publish(state, UpdateStatus::ready(available_update(package->information)));
    return true;
}

}  // namespace talvaro::application_update
