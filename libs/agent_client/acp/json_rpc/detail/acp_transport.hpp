#pragma once

// Writes messages to the agent and decodes its lines; the connection's log operation.

#include "agent_client/acp/acp_process.hpp"
#include "agent_client/acp/detail/acp_frame_log.hpp"
#include "agent_client/agent_client_error.hpp"
#include "core/result.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace talvaro::agent_client {

inline constexpr std::string_view kInvalidJsonMessage = "ACP process emitted invalid JSON";

// Cloned freely: every member is a shared handle.
class AcpTransport {
public:
    AcpTransport(std::shared_ptr<AcpProcess> process, std::shared_ptr<logging::MainLog> log,
                 std::shared_ptr<const AcpFrameLog> frame_log);

    const std::shared_ptr<AcpProcess>& process() const noexcept { return process_; }
    const std::string& label() const noexcept { return process_->label(); }
    const AcpFrameLog& frame_log() const noexcept { return *frame_log_; }

    // One message as compact JSON and "\n", written whole after the frames before it; waits for
    // it up to `deadline` (kWriteNoWait: only queues it).
    core::Result<void, AgentClientError> write(const nlohmann::json& message,
                                               WriteDeadline deadline = WriteDeadline::max()) const;

    // One incoming line (without its terminator) as a JSON value. `frame_log_selected` is the
    // frame-log decision the caller made for the batch this line came in.
    core::Result<nlohmann::json, AgentClientError> decode(std::string_view line, bool frame_log_selected) const;
    // The same into `target`, reusing what it holds (the read task decodes every line into one
    // value, so steady traffic allocates next to nothing).
    core::Result<void, AgentClientError> decode_into(std::string_view line, bool frame_log_selected,
                                                     nlohmann::json& target) const;

    // A debug entry of the main log with "subsystem", "name" and "processId" added; a fields
    // value that is not an object writes nothing.
    void log(std::string_view event, nlohmann::json fields) const;

private:
    std::shared_ptr<AcpProcess> process_;
    std::shared_ptr<logging::MainLog> log_;
    std::shared_ptr<const AcpFrameLog> frame_log_;
};

}  // namespace talvaro::agent_client
