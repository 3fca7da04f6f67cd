/*
 * Keeps the agent's permission requests in a table until someone answers them. A new request is
 * checked against the opened sessions, stored, then passed to the handler with a responder; the
 * answer may come through that responder, through select or cancel, or when a whole session is
 * cancelled. All these paths meet in take, which removes the entry under the lock, and whichever
 * caller gets the request out writes its result. Results are written and the handler is called
 * with the lock released.
 */
#include "agent_client/acp/acp_permission_requests.hpp"

#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace talvaro::agent_client {

namespace permission_requests_detail {

// Numeric and text ids stay apart: 7 and "7" are two requests.
using RequestKey = std::pair<std::string, AcpRequestId>;

// The generation tells apart two requests that used the same key one after the other.
struct Entry {
    AgentPermissionRequest request;
    std::uint64_t generation = 0;
};

RequestKey key_of(const AgentPermissionRequest& request)
{
    return {request.session_id, request.request_id};
}

}  // namespace permission_requests_detail

using namespace permission_requests_detail;

// The mutex guards pending and next_generation. The remaining members are set in the constructor
// and only read afterwards, so they are used without it.
struct AcpPermissionRequests::State {
    mutable std::mutex mutex;
    std::map<RequestKey, Entry> pending;
    std::uint64_t next_generation = 0;
    AcpResultSender result_sender;
    std::shared_ptr<const PermissionHandler> handler;
    std::shared_ptr<const AcpOpenedSessions> sessions;
    std::shared_ptr<logging::MainLog> log;

    void log_permission(std::string_view event, const AgentPermissionRequest& request) const
    {
        log->debug(event,
                   {{"requestId", request.request_id.wire()}, {"sessionId", request.session_id}, {"subsystem", "acp"}});
    }

    // Removes the entry of this key; with a generation, only when it is still that entry.
    std::optional<AgentPermissionRequest> take(const RequestKey& key, std::optional<std::uint64_t> generation)
    {
        // Finding and erasing under one lock is what keeps answers single: of two racing callers,
        // one gets the request and the other gets nullopt and must write nothing.
        std::lock_guard lock(mutex);
        auto it = pending.find(key);
        if (it == pending.end() || (generation && it->second.generation != *generation))
            return std::nullopt;
        auto request = std::move(it->second.request);
        pending.erase(it);
        return request;
    }

    // Call this only with a request that take returned. For option "a" the result is {"outcome":
    // {"optionId": "a", "outcome": "selected"}}.
    void write_selected(const AgentPermissionRequest& request, std::string option_id) const
    {
        log_permission("acp:permission:selected", request);
        nlohmann::json outcome = {{"optionId", std::move(option_id)}, {"outcome", "selected"}};
        result_sender(request.request_id, nlohmann::json{{"outcome", std::move(outcome)}});
    }

    void write_cancelled(const AgentPermissionRequest& request) const
    {
        log_permission("acp:permission:cancelled", request);
        result_sender(request.request_id, nlohmann::json{{"outcome", {{"outcome", "cancelled"}}}});
    }
};

AcpPermissionRequests::AcpPermissionRequests(AcpResultSender result_sender,
                                             std::shared_ptr<const PermissionHandler> handler,
                                             std::shared_ptr<const AcpOpenedSessions> sessions,
                                             std::shared_ptr<logging::MainLog> log)
    : state_(std::make_shared<State>())
{
    state_->result_sender = std::move(result_sender);
    state_->handler = std::move(handler);
    state_->sessions = std::move(sessions);
    state_->log = logging::require_log(std::move(log), "AcpPermissionRequests");
}

void AcpPermissionRequests::add(AgentPermissionRequest request)
{
    // A missing session set refuses every request. The refusal comes before the table is touched,
    // so a foreign request cannot displace a pending one.
    if (!state_->sessions || !state_->sessions->contains(request.session_id)) {
        state_->log_permission("acp:permission:foreign-session", request);
        state_->write_cancelled(request);
        return;
    }

    state_->log_permission("acp:permission:waiting", request);
    const auto key = key_of(request);
    std::optional<AgentPermissionRequest> replaced;
    std::uint64_t generation = 0;
    {
        // The lock covers the table update alone. The handler may answer at once from inside its
        // call, and take would then lock this non-recursive mutex a second time on the same
        // thread.
        std::lock_guard lock(state_->mutex);
        generation = ++state_->next_generation;
        auto [it, inserted] = state_->pending.try_emplace(key, Entry{request, generation});
        if (!inserted) {
            replaced = std::move(it->second.request);
            // Say id 7 is pending with generation 1 and arrives again: the entry now holds
            // generation 2. The first responder still carries 1, so its take finds a mismatch and
            // cannot answer the new request.
            it->second = Entry{request, generation};
        }
    }
    if (replaced)
        state_->write_cancelled(*replaced);

    if (!state_->handler || !*state_->handler) {
        // Taking the entry first, rather than writing straight away, avoids a second answer if
        // another thread cancelled the request after the lock was released.
        if (auto taken = state_->take(key, generation))
            state_->write_cancelled(*taken);
        return;
    }

    // The responder holds the state weakly: a request kept by the broker must not keep a
    // finished connection's table alive.
    std::weak_ptr<State> weak = state_;
    // Both callbacks carry the key and generation, so the first to run removes the entry and later
    // calls find nothing. Once the table is gone, lock() gives null and they do nothing.
    PermissionResponder responder(
        [weak, key, generation](std::string option_id) {
            if (auto state = weak.lock())
                if (auto taken = state->take(key, generation))
                    state->write_selected(*taken, std::move(option_id));
        },
        [weak, key, generation] {
            if (auto state = weak.lock())
                if (auto taken = state->take(key, generation))
                    state->write_cancelled(*taken);
        });
    (*state_->handler)(std::move(request), std::move(responder));
}

// No generation is passed, so this answers whatever is pending under the key now; a request that
// is unknown or already answered is ignored.
void AcpPermissionRequests::select(const AgentPermissionRequest& request, std::string option_id)
{
    if (auto taken = state_->take(key_of(request), std::nullopt))
        state_->write_selected(*taken, std::move(option_id));
}

void AcpPermissionRequests::cancel(const AgentPermissionRequest& request)
{
    if (auto taken = state_->take(key_of(request), std::nullopt))
        state_->write_cancelled(*taken);
}

void AcpPermissionRequests::cancel_session(std::string_view session_id)
{
    // The keys are collected first because take locks the mutex itself. Each generation is kept as
    // well, so a request that reuses a key between the two loops is not cancelled by mistake.
    std::vector<std::pair<RequestKey, std::uint64_t>> entries;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& [key, entry] : state_->pending)
            if (key.first == session_id)
                entries.emplace_back(key, entry.generation);
    }
    for (const auto& [key, generation] : entries)
        if (auto taken = state_->take(key, generation))
            state_->write_cancelled(*taken);
}

std::size_t AcpPermissionRequests::pending_count(std::string_view session_id) const
{
    std::lock_guard lock(state_->mutex);
    std::size_t count = 0;
    for (const auto& [key, entry] : state_->pending)
        if (key.first == session_id)
            ++count;
    return count;
}

// Takes the entry out without writing a result, after which its responder stays silent. False
// means nothing was pending under that key.
bool AcpPermissionRequests::remove(const AgentPermissionRequest& request)
{
    return state_->take(key_of(request), std::nullopt).has_value();
}

}  // namespace talvaro::agent_client
