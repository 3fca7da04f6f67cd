#pragma once

// Waits of client operations for a notification from the agent (rather than a response).

#include "agent_client/acp/acp_message.hpp"
#include "agent_client/agent_client_error.hpp"
#include "core/oneshot.hpp"
#include "core/result.hpp"
#include "core/timer.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::agent_client {

// Why a wait ended without its notification. The message is the text callers pass on.
struct NotificationError {
    enum class Kind : std::uint8_t {
        TimedOut,  // "ACP notification timed out: <method>"
        Cancelled,  // "ACP notification wait was cancelled"
        ConnectionEnded,  // the process exited, was stopped or closed its output: that text
        ConnectionFailed,  // a line could not be read or an answer not written: that failure's text
    };
    Kind kind = Kind::ConnectionEnded;
    std::string message;
    // The connection's failure, for ConnectionFailed.
    std::optional<AgentClientError> cause = std::nullopt;

    const std::string& display() const noexcept { return message; }

    // The cause is context, not identity.
    friend bool operator==(const NotificationError& a, const NotificationError& b)
    {
        return a.kind == b.kind && a.message == b.message;
    }
};

using NotificationResult = core::Result<nlohmann::json, NotificationError>;

class AcpNotifications;

// Held by the waiting operation. Dropping it withdraws the wait.
class AcpNotificationWait {
public:
    AcpNotificationWait(std::weak_ptr<AcpNotifications> registry, std::uint64_t id,
                        core::OneshotReceiver<NotificationResult> receiver);
    AcpNotificationWait(AcpNotificationWait&&) noexcept = default;
    AcpNotificationWait& operator=(AcpNotificationWait&&) noexcept = default;
    ~AcpNotificationWait();

    std::uint64_t id() const noexcept { return id_; }
    // The params of the matching notification, or the failure; a stop ends the wait as cancelled.
    NotificationResult result(std::stop_token stop = {});
    void cancel();

private:
    std::weak_ptr<AcpNotifications> registry_;
    std::uint64_t id_ = 0;
    core::OneshotReceiver<NotificationResult> receiver_;
};

// One per connection. Predicates run under its lock: they must be quick and must not call back.
class AcpNotifications : public std::enable_shared_from_this<AcpNotifications> {
public:
    using Predicate = std::function<bool(const nlohmann::json& params)>;

    static std::shared_ptr<AcpNotifications> create();

    // Registers a wait (ids 1, 2, 3...) that fails with "ACP notification timed out: <method>"
    // after `timeout`.
    AcpNotificationWait wait(std::string method, Predicate predicate, std::chrono::milliseconds timeout);
    // Completes every wait whose method and predicate match (a response matches nothing).
    void receive(const RpcMessageView& message);
    // Ends every wait: the connection ended with `text` (ConnectionEnded), or failed with
    // `failure` (ConnectionFailed, its text, the failure kept).
    void fail(std::string_view text);
    void fail(const AgentClientError& failure);
    void withdraw(std::uint64_t id);

    std::size_t size() const;

private:
    AcpNotifications() = default;

    struct Entry {
        std::string method;
        Predicate predicate;
        core::OneshotSender<NotificationResult> sender;
        core::Timer timer;
    };
    void time_out(std::uint64_t id);
    void fail_all(const NotificationError& error);

    mutable std::mutex mutex_;
    std::map<std::uint64_t, Entry> pending_;
    std::uint64_t counter_ = 0;
    std::atomic<std::size_t> count_{0};  // lets receive skip the lock while nothing waits
};

}  // namespace talvaro::agent_client
