#pragma once

// The parameters of the two requests that open an agent session, "session/new" and
// "session/resume".

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvaro::agent_client {

// How the member's instruction text reaches the agent.
enum class InstructionMode : std::uint8_t { Append, Override, Rules };

struct AcpSessionDefaults {
    std::optional<nlohmann::json> claude_code;  // "claudeCode", written as it is
    std::optional<bool> disable_built_in_tools;  // "disableBuiltInTools"
};

struct AcpNewSessionOptions {
    std::vector<std::filesystem::path> additional_directories;
    std::optional<std::string> instructions;
    std::optional<std::filesystem::path> working_directory;
    AcpSessionDefaults session_defaults;
    InstructionMode instruction_mode = InstructionMode::Append;
};

struct AcpResumeSessionOptions {
    std::string session_id;
    std::vector<std::filesystem::path> additional_directories;
    std::optional<std::string> instructions;
    std::optional<std::filesystem::path> working_directory;
    AcpSessionDefaults session_defaults;
    InstructionMode instruction_mode = InstructionMode::Append;
};

namespace acp_session_params {

nlohmann::json new_session_params(const AcpNewSessionOptions& options);
nlohmann::json resume_session_params(const AcpResumeSessionOptions& options);
nlohmann::json session_meta(const std::optional<std::string>& instructions, const AcpSessionDefaults& defaults,
                            InstructionMode mode);
// The path's bytes as text, ill-formed UTF-8 replaced; without a path the current directory,
// and "" when that cannot be read.
std::string cwd_string(const std::optional<std::filesystem::path>& path);

}  // namespace acp_session_params

}  // namespace talvaro::agent_client
