#include "discussion/active_operation.hpp"

#include "core/json_object.hpp"
#include "discussion/detail/discussion_diagnostics.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::discussion {

namespace {

std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point start)
{
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

ActiveStreamGuard::ActiveStreamGuard(QueueTicket ticket, std::string session_id, std::shared_ptr<logging::MainLog> log)
    : ticket_(std::move(ticket)), session_id_(std::move(session_id)), start_(std::chrono::steady_clock::now()),
      log_(std::move(log))
{
}

ActiveStreamGuard::ActiveStreamGuard(ActiveStreamGuard&& other) noexcept
    : ticket_(std::exchange(other.ticket_, std::nullopt)), session_id_(std::move(other.session_id_)),
      start_(other.start_), log_(std::move(other.log_))
{
}

ActiveStreamGuard::~ActiveStreamGuard()
{
    if (!ticket_)
        return;
    discussion_diagnostics::log(*log_, "discussion:session:released",
                                core::json_object("sessionId", session_id_, "elapsedMs", whole_ms_since(start_)));
    ticket_.reset();
}

core::Result<ActiveStreamGuard, agent_client::AgentClientError>
ActiveStreamGuard::acquire(QueueTicket ticket, std::string session_id, std::shared_ptr<logging::MainLog> log,
                           std::stop_token token, std::chrono::steady_clock::time_point wait_start)
{
    auto held = TRY(QueueTicket::acquire(std::move(ticket), std::move(token)));
    discussion_diagnostics::log(*log, "discussion:message:dequeued",
                                core::json_object("sessionId", session_id, "waitMs", whole_ms_since(wait_start)));
    return ActiveStreamGuard(std::move(held), std::move(session_id), std::move(log));
}

OperationCancellation::OperationCancellation(std::shared_ptr<agent_client::AgentClient> client)
    : client_(std::move(client))
{
}

bool OperationCancellation::take_permit(std::stop_token token)
{
    std::unique_lock lock(mutex_);
    if (!permit_free_.wait(lock, token, [this] { return !permit_taken_; }))
        return false;
    permit_taken_ = true;
    return true;
}

void OperationCancellation::give_permit()
{
    {
        std::lock_guard lock(mutex_);
        permit_taken_ = false;
    }
    permit_free_.notify_all();
}

core::Result<void, agent_client::AgentClientError> OperationCancellation::cancel(std::stop_token token)
{
    if (!take_permit(std::move(token)))
        return {};
    bool running = false;
    {
        std::lock_guard lock(mutex_);
        running = running_;
    }
    core::Result<void, agent_client::AgentClientError> result;
    // The permit stays held across the interrupt on purpose, the one place a lock spans a call to
    // an agent: finish needs the same permit to pass the turn on, so an interrupt decided while
    // this delivery runs can never land on the session's next message.
    if (running)
        result = client_->interrupt();
    give_permit();
    return result;
}

void OperationCancellation::finish(std::optional<ActiveStreamGuard> guard, std::stop_token token)
{
    // A stop (the runner shutting down) still passes the turn on; only the ordering against a
    // late cancel is given up then.
    const bool permit = take_permit(std::move(token));
    if (permit) {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    guard.reset();
    if (permit)
        give_permit();
}

bool OperationCancellation::running() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

}  // namespace talvaro::discussion
