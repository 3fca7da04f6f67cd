#pragma once

// The table of client requests that wait for the agent's response, and their ids.

#include "agent_client/acp/acp_message.hpp"
#include "agent_client/agent_client_error.hpp"
#include "core/oneshot.hpp"
#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace talvaro::agent_client {

inline constexpr std::string_view kOriginProviderResponse = "provider-response";
inline constexpr std::string_view kOriginLocalFailure = "local-failure";
inline constexpr std::string_view kOriginLocalChannelClosed = "local-channel-closed";

// Local failures carry this code, as the agents' own "server error" does; the origin tells
// them apart.
inline constexpr std::int64_t kLocalFailureCode = -32000;

struct RequestOutcome {
    core::Result<nlohmann::json, RpcError> result;
    std::string_view origin = kOriginProviderResponse;

    FailureOrigin failure_origin() const noexcept
    {
        return origin == kOriginProviderResponse ? FailureOrigin::Agent : FailureOrigin::Local;
    }
};

class AcpPendingRequests;

// A started request, owned by its caller. Dropping it before its outcome arrived withdraws it
// from the table, so an abandoned request leaves nothing behind.
class PendingRequest {
public:
    PendingRequest(std::uint64_t id, core::OneshotReceiver<RequestOutcome> receiver,
                   std::weak_ptr<AcpPendingRequests> table);
    PendingRequest(PendingRequest&&) noexcept = default;
    PendingRequest& operator=(PendingRequest&&) noexcept;
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;
    ~PendingRequest();

    std::uint64_t id() const noexcept { return id_; }

    // Waits without a time limit. A closed channel gives the "ACP request was cancelled" outcome.
    RequestOutcome result();
    RequestOutcome observed_result() { return result(); }
    // nullopt when the deadline passes first (the request stays registered).
    // Nullopt at the deadline, or once `stop` is requested.
    std::optional<RequestOutcome> result_until(std::chrono::steady_clock::time_point deadline,
                                               std::stop_token stop = {});

private:
    void withdraw() noexcept;

    std::uint64_t id_ = 0;
    core::OneshotReceiver<RequestOutcome> receiver_;
    std::weak_ptr<AcpPendingRequests> table_;
    bool settled_ = false;
};

// One per connection. Its mutex is the pending lock, held only for map operations; outcomes
// are sent after it is released.
class AcpPendingRequests : public std::enable_shared_from_this<AcpPendingRequests> {
public:
    struct Registered {
        PendingRequest pending;
        nlohmann::json request;  // the message to write
    };

    static std::shared_ptr<AcpPendingRequests> create();

    // Takes the next id (1, 2, 3...), registers its waiter and builds the request message.
    Registered request(std::string_view method, nlohmann::json params);

    // Hands a response to its waiter; ids that are not non-negative integers match nothing.
    void resolve(const RpcMessageView& message);
    // Fails every waiter with a local failure and empties the table; ids keep counting.
    void fail(std::string_view message);
    void fail_request(std::uint64_t id, std::string_view message);
    // No answer can come any more: fails every waiter, and every later request at once, with
    // the first message given.
    void end(std::string_view message);
    std::optional<std::string> ended() const;
    // Removes an entry without an outcome (its caller is gone).
    void withdraw(std::uint64_t id);

    std::size_t size() const;

private:
    AcpPendingRequests() = default;

    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, core::OneshotSender<RequestOutcome>> waiters_;
    std::uint64_t next_id_ = 1;
    std::optional<std::string> ended_;
};

}  // namespace talvaro::agent_client
