#pragma once

#include "agent_client/acp/io_error.hpp"
#include "api_key_storage/api_key_storage_types.hpp"
#include "core/file.hpp"
#include "core/process.hpp"
#include "domain/contracts/shared_directory_error.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace talvaro::agent_client {

enum class AgentClientErrorCode : std::uint8_t {
    UnavailableRuntime = 0,
    AuthRequired = 1,
    MisconfiguredProxy = 2,
    Busy = 3,
    StreamFailure = 4,
    ModelSelectionFailure = 5,
    UnsupportedCapability = 6,
    Cancelled = 7,
};

// The variant name ("StreamFailure"), as log fields carry it.
std::string_view to_string(AgentClientErrorCode code) noexcept;

// Where a failure arose. Only what the agent itself answered can mean a lost sign-in; failures
// of our own side of the connection (exit, stop, broken pipe, time-out) never do.
enum class FailureOrigin : std::uint8_t { Agent, Local };

// The lower failure an agent-client error was made from, kept with its type.
using AgentClientErrorCause = std::variant<core::ProcessError, core::FileError, IoError,
                                           api_key_storage::ApiKeyStorageError, domain::SharedDirectoryError>;

// The error of every agent-client operation. Its display form is the message alone. A failure of
// the agent process, a file, a preparation step, the key store or the shared directories keeps the
// error it came from as its cause.
class AgentClientError {
public:
    AgentClientError(AgentClientErrorCode code, std::string message, FailureOrigin origin = FailureOrigin::Agent)
        : code_(code), message_(std::move(message)), origin_(origin)
    {
    }
    // A failure of the connection itself rather than an answer from the agent.
    static AgentClientError local(AgentClientErrorCode code, std::string message)
    {
        return AgentClientError(code, std::move(message), FailureOrigin::Local);
    }

    // The message is the cause's display text.
    static AgentClientError local_from(AgentClientErrorCode code, core::ProcessError cause)
    {
        auto error = local(code, cause.display());
        return std::move(error).caused_by(std::move(cause));
    }

    // The same error, keeping `cause` (whose text the message already carries) as its cause.
    AgentClientError caused_by(AgentClientErrorCause cause) &&
    {
        cause_ = std::make_shared<const AgentClientErrorCause>(std::move(cause));
        return std::move(*this);
    }

    AgentClientErrorCode code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    FailureOrigin origin() const noexcept { return origin_; }
    bool is_local_failure() const noexcept { return origin_ == FailureOrigin::Local; }
    const std::string& display() const noexcept { return message_; }
    // The failure this one was made from; null where it has none.
    const AgentClientErrorCause* cause() const noexcept { return cause_.get(); }
    // The process error this one was made from; null for every other failure.
    const core::ProcessError* process_cause() const noexcept
    {
        return cause_ ? std::get_if<core::ProcessError>(cause_.get()) : nullptr;
    }

    // The cause is context, not identity: two errors of one code, message and origin are equal.
    friend bool operator==(const AgentClientError& a, const AgentClientError& b)
    {
        return a.code_ == b.code_ && a.message_ == b.message_ && a.origin_ == b.origin_;
    }

private:
    AgentClientErrorCode code_;
    std::string message_;
    FailureOrigin origin_;
    std::shared_ptr<const AgentClientErrorCause> cause_;
};

}  // namespace talvaro::agent_client
