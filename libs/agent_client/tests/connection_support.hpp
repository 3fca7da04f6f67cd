/*
 * Assembles the RPC components around a fake agent process and gives tests access to the client,
 * the log and the agent's recorded input. Constructing a Connection writes the scenario file,
 * start() brings up the runtime, and the destructor stops it. What the agent received is read back
 * from a file in the connection's own temporary directory.
 */
#pragma once

// A whole agent connection over the fake agent, with a capturing main log.

#include "agent_client/acp/json_rpc/detail/rpc_components.hpp"
#include "fake_agent_support.hpp"
#include "logging/testing/capturing_main_log.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace talvaro::agent_client::testing {

struct ConnectionOptions {
    std::chrono::milliseconds request_timeout = std::chrono::seconds(20);
    std::optional<std::string> frame_flag{};
    RouteInstaller routes{};
    // Replaces the fixed `frame_flag` when set.
    EnvironmentReader environment{};
    std::size_t max_line_bytes = kMaxStdoutLineBytes;
};

class Connection {
public:
    explicit Connection(const nlohmann::json& scenario, ConnectionOptions options = {})
        : log_(std::make_shared<logging::CapturingMainLog>()),
          components_(rpc_components::assemble(
              fake_agent(scenario, dir_.path()),
              ConnectionSettings{log_,
                                 options.environment ? options.environment
                                                     : EnvironmentReader([flag = options.frame_flag](std::string_view) {
                                                           // Returns the same flag whatever variable name is
                                                           // asked for.
                                                           return flag;
                                                       }),
                                 options.request_timeout,
                                 {},
                                 options.max_line_bytes},
              options.routes))
    {
    }
    ~Connection() { core::discard(components_.runtime->stop()); }

    // A failed ASSERT_TRUE leaves only this function, so the calling test carries on with the
    // failure recorded.
    void start() { ASSERT_TRUE(components_.runtime->start().has_value()); }

    RpcComponents& components() { return components_; }
    const AcpRequestClient& client() const { return components_.request_client; }
    logging::CapturingMainLog& log() { return *log_; }
    const std::filesystem::path& dir() const { return dir_.path(); }

    std::string received() const { return read_file(dir_.path() / "received.jsonl"); }
    // Waits until the agent has received at least `count` lines; returns them all.
    std::string received_lines(std::size_t count) const
    {
        std::string text;
        eventually([&] {
            text = received();
            // Counts line ends, so a line still being written is not included in the count.
            return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count;
        });
        return text;
    }

private:
    // Declared before components_, whose initialiser writes into this directory; being destroyed
    // in reverse order, the directory also outlasts the components.
    TempDir dir_;
    std::shared_ptr<logging::CapturingMainLog> log_;
    RpcComponents components_;
};

}  // namespace talvaro::agent_client::testing
