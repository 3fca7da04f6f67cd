/*
 * Builds the JSON parameters for opening an agent session. Both public builders hand their options
 * to open_params, which fills in the shared keys through session_meta and cwd_string; resuming
 * then adds the session id. No failure is reported from here: an unreadable current directory
 * becomes an empty "cwd".
 */
#include "agent_client/acp/acp_session_params.hpp"

#include "core/utf8.hpp"

#include <system_error>

namespace talvaro::agent_client::acp_session_params {

namespace {

nlohmann::json open_params(const std::vector<std::filesystem::path>& directories,
                           const std::optional<std::string>& instructions,
                           const std::optional<std::filesystem::path>& working_directory,
                           const AcpSessionDefaults& defaults, InstructionMode mode)
{
    nlohmann::json params = nlohmann::json::object();
    params["_meta"] = session_meta(instructions, defaults, mode);
    params["cwd"] = cwd_string(working_directory);
    params["mcpServers"] = nlohmann::json::array();
    // Without extra directories the key is left out, whereas "mcpServers" is sent even though its
    // array is empty.
    if (!directories.empty()) {
        auto list = nlohmann::json::array();
        for (const auto& directory : directories)
            list.push_back(core::decode_lossy(directory.native()));
        params["additionalDirectories"] = std::move(list);
    }
    return params;
}

}  // namespace

nlohmann::json session_meta(const std::optional<std::string>& instructions, const AcpSessionDefaults& defaults,
                            InstructionMode mode)
{
    nlohmann::json meta = nlohmann::json::object();
    if (defaults.claude_code)
        meta["claudeCode"] = *defaults.claude_code;
    if (defaults.disable_built_in_tools)
        meta["disableBuiltInTools"] = *defaults.disable_built_in_tools;
    // The double braces make nlohmann build an object from a key and value pair: "Be brief" under
    // Append becomes {"systemPrompt":{"append":"Be brief"}}. Rules stores the bare string instead.
    // An empty but present text is still written.
    if (instructions) {
        switch (mode) {
        case InstructionMode::Append: meta["systemPrompt"] = {{"append", *instructions}}; break;
        case InstructionMode::Override: meta["systemPrompt"] = {{"override", *instructions}}; break;
        case InstructionMode::Rules: meta["rules"] = *instructions; break;
        }
    }
    return meta;
}

std::string cwd_string(const std::optional<std::filesystem::path>& path)
{
    if (path)
        return core::decode_lossy(path->native());
    // The error_code overload reports a deleted or unreadable current directory here instead of
    // throwing.
    std::error_code error;
    auto current = std::filesystem::current_path(error);
    if (error)
        return std::string();
    return core::decode_lossy(current.native());
}

nlohmann::json new_session_params(const AcpNewSessionOptions& options)
{
    return open_params(options.additional_directories, options.instructions, options.working_directory,
                       options.session_defaults, options.instruction_mode);
}

nlohmann::json resume_session_params(const AcpResumeSessionOptions& options)
{
    auto params = open_params(options.additional_directories, options.instructions, options.working_directory,
                              options.session_defaults, options.instruction_mode);
    params["sessionId"] = options.session_id;
    return params;
}

}  // namespace talvaro::agent_client::acp_session_params
