#pragma once

// The time limits and services a connection is built with: what the owner of an agent client
// chooses for the connections the client builds.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::logging {
class MainLog;
}

namespace talvaro::core {
class TaskRunner;
}

namespace talvaro::agent_client {

// Reads one environment variable; the process environment by default, a stub in tests.
using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;

inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{30000};
// How often a prompt's queued chunks are handed on.
inline constexpr std::chrono::milliseconds kStreamInterval{5};
inline constexpr std::chrono::milliseconds kPromptWaitingLogInterval{30000};
inline constexpr std::chrono::milliseconds kModelChangeTimeout{30000};
// The longest line of an agent's standard output that is held: one agent must not take the
// application's memory with a line that never ends.
inline constexpr std::size_t kMaxStdoutLineBytes = 64 * 1024 * 1024;

struct ConnectionSettings {
    std::shared_ptr<logging::MainLog> log{};  // required
    EnvironmentReader environment{};  // null: the process environment (frame-log switch)
    std::chrono::milliseconds request_timeout = kDefaultRequestTimeout;
    // Runs the connection's detached work (a prompt's activity task, the waits of a model
    // change). Owned by the connection's owner, never by the connection: a connection keeps
    // only a weak reference, so none of its tasks can end up joining its own runner.
    std::weak_ptr<core::TaskRunner> task_runner{};
    std::size_t max_line_bytes = kMaxStdoutLineBytes;
};

struct PromptSettings {
    std::chrono::milliseconds stream_interval = kStreamInterval;
    std::chrono::milliseconds waiting_log_interval = kPromptWaitingLogInterval;
};

struct AcpRpcSettings {
    PromptSettings prompt;
    std::chrono::milliseconds model_change_timeout = kModelChangeTimeout;
};

}  // namespace talvaro::agent_client
