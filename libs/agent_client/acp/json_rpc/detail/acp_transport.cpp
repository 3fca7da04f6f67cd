/*
 * Turns messages into newline-terminated frames for the agent process, and the lines it sends back
 * into JSON. Both directions show their text to the frame log when it is selected, and process or
 * parse failures come back as AgentClientError. The main log gets separate debug entries through
 * log().
 */
#include "agent_client/acp/json_rpc/detail/acp_transport.hpp"

#include "agent_client/acp/detail/rpc_errors.hpp"
#include "agent_client/acp/json_rpc/detail/line_json.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::agent_client {

AcpTransport::AcpTransport(std::shared_ptr<AcpProcess> process, std::shared_ptr<logging::MainLog> log,
                           std::shared_ptr<const AcpFrameLog> frame_log)
    : process_(std::move(process)), log_(std::move(log)), frame_log_(std::move(frame_log))
{
}

core::Result<void, AgentClientError> AcpTransport::write(const nlohmann::json& message, WriteDeadline deadline) const
{
    std::string frame = core::dump_compact(message);
    // Logged before the newline is added, so the entry holds the JSON alone.
    if (frame_log_->selected())
        frame_log_->log_selected(FrameDirection::Out, frame);
    frame.push_back('\n');
    auto written = process_->write_frame(frame, deadline);
    if (!written)
        return std::unexpected(process_error(written.error()));
    return {};
}

core::Result<nlohmann::json, AgentClientError> AcpTransport::decode(std::string_view line,
                                                                    bool frame_log_selected) const
{
    nlohmann::json value;
    TRY(decode_into(line, frame_log_selected, value));
    return value;
}

core::Result<void, AgentClientError> AcpTransport::decode_into(std::string_view line, bool frame_log_selected,
                                                               nlohmann::json& target) const
{
    // Logged before parsing, so a line that turns out to be invalid is recorded too.
    if (frame_log_selected)
        frame_log_->log_selected(FrameDirection::In, line);
    // A refused line may leave target partly overwritten, as the parser copies into it in place;
    // its content means nothing after an error.
    if (!parse_line_json_into(line, target))
        return std::unexpected(
            AgentClientError::local(AgentClientErrorCode::StreamFailure, std::string(kInvalidJsonMessage)));
    return {};
}

void AcpTransport::log(std::string_view event, nlohmann::json fields) const
{
    if (!fields.is_object() || !log_)
        return;
    fields["subsystem"] = "acp";
    fields["name"] = label();
    const auto pid = process_->pid();
    // A pid of 0 is logged as null.
    fields["processId"] = pid == 0 ? nlohmann::json(nullptr) : nlohmann::json(pid);
    log_->debug(event, fields);
}

}  // namespace talvaro::agent_client
