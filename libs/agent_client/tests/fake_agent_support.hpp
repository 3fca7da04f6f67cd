#pragma once

// Shared by the tests that run the fake ACP agent as a real child process.

#include "agent_client/acp/acp_process.hpp"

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

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "acp-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Options that run the fake agent with `scenario`, recording its input in dir/received.jsonl.
inline AcpProcessOptions fake_agent(const nlohmann::json& scenario, const std::filesystem::path& dir,
                                    std::string label = "fake-agent/acp")
{
    const auto scenario_path = dir / "scenario.json";
    std::ofstream(scenario_path) << scenario.dump();
    return AcpProcessOptions{AcpProcessCommand(FAKE_ACP_AGENT_PATH, {scenario_path.string(), (dir / "received.jsonl").string()}),
                             std::move(label), dir, {{"FAKE_AGENT_MARKER", "1"}}};
}

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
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
