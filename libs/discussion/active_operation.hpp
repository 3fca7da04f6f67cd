#pragma once

// The two handles a running delivery holds: the guard that keeps the session's turn while the
// reply streams, and the cancellation that interrupts the agent only while the delivery runs.

#include "agent_client/agent_client.hpp"
#include "core/result.hpp"
#include "discussion/session_message_queue.hpp"
#include "logging/main_log.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace talvaro::discussion {

// Proof that a session is streaming a reply for this delivery. Dropping it writes
// "discussion:session:released" and then releases the ticket, which grants the next message.
class ActiveStreamGuard {
public:
    ActiveStreamGuard(ActiveStreamGuard&& other) noexcept;
    ActiveStreamGuard& operator=(ActiveStreamGuard&&) = delete;
    ActiveStreamGuard(const ActiveStreamGuard&) = delete;
    ActiveStreamGuard& operator=(const ActiveStreamGuard&) = delete;
    ~ActiveStreamGuard();

    // Waits for the ticket's turn and writes "discussion:message:dequeued" with the wait's length,
    // counted from `wait_start` (a wait begun earlier, while its turn was watched elsewhere).
    static core::Result<ActiveStreamGuard, agent_client::AgentClientError>
    acquire(QueueTicket ticket, std::string session_id, std::shared_ptr<logging::MainLog> log, std::stop_token token,
            std::chrono::steady_clock::time_point wait_start = std::chrono::steady_clock::now());

    const std::string& session_id() const noexcept { return session_id_; }

private:
    ActiveStreamGuard(QueueTicket ticket, std::string session_id, std::shared_ptr<logging::MainLog> log);

    std::optional<QueueTicket> ticket_;
    std::string session_id_;
    std::chrono::steady_clock::time_point start_;
    std::shared_ptr<logging::MainLog> log_;
};

// Shared by a delivery's reply forwarder and completion task. Cancel and finish are serialised by
// one permit, so a cancel either interrupts the delivery that still runs or, once finish has
// passed the turn on, does nothing.
class OperationCancellation {
public:
    explicit OperationCancellation(std::shared_ptr<agent_client::AgentClient> client);

    // Interrupts the agent while the delivery runs; success without a call once it has finished.
    // A stop while waiting for the permit gives success without a call.
    core::Result<void, agent_client::AgentClientError> cancel(std::stop_token token);
    // Marks the delivery finished and drops its guard, under the permit.
    void finish(std::optional<ActiveStreamGuard> guard, std::stop_token token);

    bool running() const;

private:
    bool take_permit(std::stop_token token);
    void give_permit();

    std::shared_ptr<agent_client::AgentClient> client_;
    mutable std::mutex mutex_;
    std::condition_variable_any permit_free_;
    bool permit_taken_ = false;
    bool running_ = true;
};

}  // namespace talvaro::discussion
