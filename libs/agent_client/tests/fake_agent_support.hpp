#pragma once

// Shared by the tests that run the fake ACP agent as a real child process.

#include "agent_client/acp/acp_process.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace talvaro::agent_client::testing {

using test_support::eventually;
using test_support::read_file;
using test_support::TempDir;

// Options that run the fake agent with `scenario`, recording its input in dir/received.jsonl.
inline AcpProcessOptions fake_agent(const nlohmann::json& scenario, const std::filesystem::path& dir,
                                    std::string label = "fake-agent/acp")
{
    const auto scenario_path = dir / "scenario.json";
    std::ofstream(scenario_path) << scenario.dump();
    return AcpProcessOptions{AcpProcessCommand(FAKE_ACP_AGENT_PATH, {scenario_path.string(), (dir / "received.jsonl").string()}),
                             std::move(label), dir, {{"FAKE_AGENT_MARKER", "1"}}};
}

// A process that still exists and has not ended (zombies count as ended).
inline bool process_alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return false;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return false;
    const char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

}  // namespace talvaro::agent_client::testing
