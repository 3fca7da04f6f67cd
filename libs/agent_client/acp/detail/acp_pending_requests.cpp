/*
 * Pairs the agent's responses with the client's requests by id and hands each outcome to the
 * waiting caller. request() returns the frame to send together with a PendingRequest; the outcome
 * then comes from resolve(), or as a local failure from fail(), end() or fail_request(). Whoever
 * removes the sender from the table under the lock is the one to answer, so a request gets at most
 * one outcome. Once end() has run, new requests fail immediately with the stored reason.
 */
#include "agent_client/acp/detail/acp_pending_requests.hpp"

#include <vector>

namespace talvaro::agent_client {

namespace {

RequestOutcome local_failure(std::string_view message, std::string_view origin)
{
    return RequestOutcome{std::unexpected(RpcError{kLocalFailureCode, std::string(message), std::nullopt}), origin};
}

}  // namespace

PendingRequest::PendingRequest(std::uint64_t id, core::OneshotReceiver<RequestOutcome> receiver,
                               std::weak_ptr<AcpPendingRequests> table)
    : id_(id), receiver_(std::move(receiver)), table_(std::move(table))
{
}

PendingRequest& PendingRequest::operator=(PendingRequest&& other) noexcept
{
    if (this != &other) {
        // The request held so far is withdrawn before its id is overwritten; otherwise its waiter
        // would stay in the table with nobody to read it.
        withdraw();
        id_ = other.id_;
        receiver_ = std::move(other.receiver_);
        table_ = std::move(other.table_);
        settled_ = other.settled_;
        // Marks the source as settled so that its destructor does not withdraw the request that
        // now belongs here.
        other.settled_ = true;
    }
    return *this;
}

PendingRequest::~PendingRequest()
{
    withdraw();
}

void PendingRequest::withdraw() noexcept
{
    if (settled_)
        return;
    // Set before the table is called, so a request is withdrawn at most once.
    settled_ = true;
    if (auto table = table_.lock())
        table->withdraw(id_);
}

RequestOutcome PendingRequest::result()
{
    auto outcome = receiver_.wait();
    // Either way the wait is over, so the destructor need not look for the entry. No outcome means
    // the sender was destroyed unsent.
    settled_ = true;
    if (!outcome)
        return local_failure("ACP request was cancelled", kOriginLocalChannelClosed);
    return std::move(*outcome);
}

std::optional<RequestOutcome> PendingRequest::result_until(std::chrono::steady_clock::time_point deadline,
                                                           std::stop_token stop)
{
    // The largest time point stands for no deadline and selects the wait without one.
    auto outcome = deadline == std::chrono::steady_clock::time_point::max()
        ? receiver_.wait(std::move(stop))
        : receiver_.wait_until(deadline, std::move(stop));
    // A timeout or a stop is not final: settled_ stays false and the waiter stays registered, so
    // the caller may wait again, or drop the object to withdraw. A closed channel falls through
    // and becomes a local failure.
    if (!outcome && (outcome.error() == core::RecvError::Timeout || outcome.error() == core::RecvError::Stopped))
        return std::nullopt;
    settled_ = true;
    if (!outcome)
        return local_failure("ACP request was cancelled", kOriginLocalChannelClosed);
    return std::move(*outcome);
}

std::shared_ptr<AcpPendingRequests> AcpPendingRequests::create()
{
    return std::shared_ptr<AcpPendingRequests>(new AcpPendingRequests());
}

AcpPendingRequests::Registered AcpPendingRequests::request(std::string_view method, nlohmann::json params)
{
    auto [sender, receiver] = core::oneshot<RequestOutcome>();
    std::uint64_t id = 0;
    std::optional<std::string> ended;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
        // Checked under the same lock as the insertion. A request is therefore either in the table
        // when end() empties it or sees the reason here; it cannot slip in between and wait for an
        // answer that nobody sends.
        if (ended_)
            ended = ended_;
        else
            waiters_.insert_or_assign(id, std::move(sender));
    }
    // The sender was moved only in the other branch, so it is still usable here. The frame is
    // returned as usual, and the failure shows when the result is read.
    if (ended)
        // A waiter that gave up needs no answer.
        core::discard(sender.send(local_failure(*ended, kOriginLocalFailure)));
    return Registered{PendingRequest(id, std::move(receiver), weak_from_this()),
                      make_request(id, method, std::move(params))};
}

void AcpPendingRequests::resolve(const RpcMessageView& message)
{
    const auto id = client_request_id(message.id);
    if (!id)
        return;
    std::optional<core::OneshotSender<RequestOutcome>> waiter;
    {
        std::lock_guard lock(mutex_);
        auto it = waiters_.find(*id);
        // A response whose request was withdrawn or already answered is ignored.
        if (it == waiters_.end())
            return;
        waiter.emplace(std::move(it->second));
        waiters_.erase(it);
    }
    // The initial null is the outcome of a response with neither error nor result. If both are
    // present, the error wins.
    RequestOutcome outcome{nlohmann::json(nullptr), kOriginProviderResponse};
    if (message.error)
        outcome.result = std::unexpected(message.error->to_owned());
    else if (message.result)
        outcome.result = *message.result;
    // A waiter that gave up needs no answer.
    core::discard(waiter->send(std::move(outcome)));
}

void AcpPendingRequests::fail(std::string_view message)
{
    std::unordered_map<std::uint64_t, core::OneshotSender<RequestOutcome>> taken;
    {
        std::lock_guard lock(mutex_);
        // Leaves ended_ alone: unlike after end(), later requests are still accepted.
        taken.swap(waiters_);
    }
    for (auto& [id, waiter] : taken)
        // A waiter that gave up needs no answer.
        core::discard(waiter.send(local_failure(message, kOriginLocalFailure)));
}

void AcpPendingRequests::end(std::string_view message)
{
    std::unordered_map<std::uint64_t, core::OneshotSender<RequestOutcome>> taken;
    std::string reason;
    {
        std::lock_guard lock(mutex_);
        // The first reason stays. After end("exited") and end("closed"), a new request still fails
        // with "exited".
        if (!ended_)
            ended_ = std::string(message);
        reason = *ended_;
        taken.swap(waiters_);
    }
    for (auto& [id, waiter] : taken)
        // A waiter that gave up needs no answer.
        core::discard(waiter.send(local_failure(reason, kOriginLocalFailure)));
}

std::optional<std::string> AcpPendingRequests::ended() const
{
    std::lock_guard lock(mutex_);
    return ended_;
}

void AcpPendingRequests::fail_request(std::uint64_t id, std::string_view message)
{
    std::optional<core::OneshotSender<RequestOutcome>> waiter;
    {
        std::lock_guard lock(mutex_);
        auto it = waiters_.find(id);
        // Nothing to do if a response, a failure of all requests or a withdrawal came first.
        if (it == waiters_.end())
            return;
        waiter.emplace(std::move(it->second));
        waiters_.erase(it);
    }
    // A waiter that gave up needs no answer.
    core::discard(waiter->send(local_failure(message, kOriginLocalFailure)));
}

void AcpPendingRequests::withdraw(std::uint64_t id)
{
    // Declared before the lock, so the sender is destroyed after the unlock and whatever its
    // destructor wakes does not run under the table's mutex.
    std::optional<core::OneshotSender<RequestOutcome>> dropped;
    std::lock_guard lock(mutex_);
    auto it = waiters_.find(id);
    if (it == waiters_.end())
        return;
    dropped.emplace(std::move(it->second));
    waiters_.erase(it);
}

std::size_t AcpPendingRequests::size() const
{
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

}  // namespace talvaro::agent_client
