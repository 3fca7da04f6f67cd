#pragma once

// Shared by the tests that run the fake ACP agent as a real child process.

#include "agent_client/acp/acp_process.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace talvaro::agent_client::testing {

using test_support::eventually;
using test_support::process_alive;
using test_support::read_file;
using test_support::TempDir;

// Options that run the fake agent with `scenario`, recording its input in dir/received.jsonl.
inline AcpProcessOptions fake_agent(const nlohmann::json& scenario, const std::filesystem::path& dir,
                                    std::string label = "fake-agent/acp")
{
    const auto scenario_path = dir / "scenario.json";
    std::ofstream(scenario_path) << scenario.dump();
    return AcpProcessOptions{
        AcpProcessCommand(FAKE_ACP_AGENT_PATH, {scenario_path.string(), (dir / "received.jsonl").string()}),
        std::move(label),
        dir,
        {{"FAKE_AGENT_MARKER", "1"}}};
}

}  // namespace talvaro::agent_client::testing
