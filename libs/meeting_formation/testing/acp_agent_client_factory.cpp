/*
 * Builds clients that talk to a scripted agent process: create writes the script as a JSON file,
 * then fills the client's options so that the process receives that file and a path to record to.
 * The session mode is worked out once and goes into both the script and the client, so the two
 * sides agree. File names come from the settings' root and the member id, which keeps members
 * apart as long as their ids differ. The root directory must exist before create is called.
 */
#include "meeting_formation/testing/acp_agent_client_factory.hpp"

#include "agent_client/acp/acp_agent_client/acp_agent_client.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

namespace talvaro::meeting_formation::testing {

namespace {

using nlohmann::json;

std::string session_mode(const domain::AgentType& type)
{
    // A type without a product gets the same mode as GrokBuild; instruction_mode and create also
    // treat the two alike.
    if (!type.product)
        return "default";
    switch (type.product->name) {
    case domain::AgentProductName::ClaudeCode: return "acceptEdits";
    case domain::AgentProductName::Codex: return "agent";
    case domain::AgentProductName::GrokBuild: return "default";
    }
    // Reached when the value is none of the enumerators named above.
    return "default";
}

agent_client::InstructionMode instruction_mode(const domain::AgentType& type)
{
    if (type.product && type.product->name == domain::AgentProductName::ClaudeCode)
        return agent_client::InstructionMode::Append;
    if (type.product && type.product->name == domain::AgentProductName::Codex)
        return agent_client::InstructionMode::Override;
    // GrokBuild and a type without a product both end here.
    return agent_client::InstructionMode::Rules;
}

// The script has two parts: the rules hold one fixed answer for each set-up method, and the steps
// are an ordered list that plays out the prompts.
json scenario(const std::string& session, const std::string& mode, const std::string& model,
              const FakeAcpAgentSettings& settings)
{
    // Reports mode and model together, because this one result answers session/set_config_option
    // whichever of the two was set.
    json config = {
        {"configOptions",
         json::array({{{"id", "mode"}, {"currentValue", mode}}, {{"id", "model"}, {"currentValue", model}}})}};
    json rules = json::array({
        {{"method", "initialize"}, {"result", {{"protocolVersion", 1}}}},
        {{"method", "session/new"}, {"result", {{"sessionId", session}}}, {"delay_ms", settings.delay_ms}},
        {{"method", "session/set_mode"}, {"result", json::object()}},
        {{"method", "session/set_config_option"}, {"result", config}},
    });
    // Made an array explicitly, so that with prompt_answers at 0 the script holds an empty list
    // and not null.
    json steps = json::array();
    // With prompt_answers 2, delay_ms 50, one reply chunk and an answer gate this gives nine
    // steps: expect, sleep, notify and respond for the first prompt, then the same four plus
    // await_file for the second.
    for (int answer = 0; answer < settings.prompt_answers; ++answer) {
        steps.push_back({{"expect", "session/prompt"}, {"save_as", "p"}});
        if (settings.delay_ms > 0)
            steps.push_back({{"sleep_ms", settings.delay_ms}});
        // Answer 0 belongs to the setup message and skips the gate, so a member can finish its
        // setup while the gate file is still missing.
        if (answer > 0 && !settings.answer_gate.empty())
            steps.push_back({{"await_file", settings.answer_gate.string()}});
        for (const auto& text : settings.reply_chunks)
            steps.push_back(
                {{"notify", "session/update"},
                 {"params",
                  {{"sessionId", session},
                   {"update",
                    {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}}}}}});
        // Comes after the chunks because it ends the turn; "p" ties it to the prompt expected at
        // the top of this round.
        steps.push_back({{"respond_to", "p"}, {"result", {{"stopReason", "end_turn"}}}});
    }
    return {{"rules", rules}, {"steps", steps}};
}

}  // namespace

AcpAgentClientFactory::AcpAgentClientFactory(FakeAcpAgentSettings settings, std::shared_ptr<core::TaskRunner> tasks,
                                             std::shared_ptr<logging::MainLog> log)
    : settings_(std::move(settings)), tasks_(std::move(tasks)), log_(std::move(log)),
      runtime_(std::make_shared<agent_client::testing::StandInAgentRuntime>())
{
}

std::filesystem::path AcpAgentClientFactory::record_of(const std::string& member_id) const
{
    // For the member id "ada" this is ada.received.jsonl under the root. create hands the agent
    // this same path, so a test can find the record from the id alone.
    return settings_.root / (member_id + ".received.jsonl");
}

core::Result<std::shared_ptr<agent_client::AgentClient>, agent_client::AgentClientError>
AcpAgentClientFactory::create(const domain::AgentType& agent_type, agent_client::CreateAgentClientOptions options) const
{
    // The id names the script, the record, the session and the workspace. Clients made without an
    // interaction context share the id "x", and so share those names too.
    const std::string member_id = options.interaction_context ? options.interaction_context->meeting_member_id : "x";
    const std::string mode = session_mode(agent_type);
    const auto product = agent_type.product ? agent_type.product->name : domain::AgentProductName::GrokBuild;
    const std::string model(domain::provider_model_id(domain::default_model_configuration(product)));
    const auto scenario_path = settings_.root / (member_id + ".json");
    // The temporary stream is closed at the end of this statement, so the script is written out
    // before a client exists that could start the process.
    std::ofstream(scenario_path) << scenario("session-" + member_id, mode, model, settings_).dump();
    // canonical throws when the root does not exist. It also resolves symbolic links, so the
    // working directory and the sandbox policy get real absolute paths.
    const auto root = std::filesystem::canonical(settings_.root);
    const auto workspace = root / "agent-workspaces" / member_id;
    // One home serves the members under this root, whereas the workspace above is the member's
    // own.
    const auto home = root / "agent-runtimes" / "home";
    std::filesystem::create_directories(workspace);
    std::filesystem::create_directories(home);

    agent_client::AcpAgentClientOptions client;
    client.working_directory = workspace;
    // The order of the arguments matters: the script first, the record second.
    client.adapter_command = agent_client::AcpProcessCommand(settings_.agent_program.string(),
                                                             {scenario_path.string(), record_of(member_id).string()});
    client.session_mode_id = mode;
    client.sandbox_policy = agent_client::AgentSandboxPolicy(workspace, home);
    if (product == domain::AgentProductName::ClaudeCode)
        client.environment["CLAUDE_CONFIG_DIR"] = home.string();
    client.instruction_mode = instruction_mode(agent_type);
    client.interaction_context = options.interaction_context;
    // options was taken by value, so the skills' strings can be moved out of it.
    for (auto& skill : options.common_skills)
        client.common_skills.emplace_back(std::move(skill.name), std::move(skill.text));
    client.runtime = runtime_;
    client.log = log_;
    client.task_runner = tasks_;
    client.connection_settings.request_timeout = std::chrono::seconds(20);
    return std::make_shared<agent_client::AcpAgentClient>(agent_type, std::move(client));
}

core::Result<std::shared_ptr<agent_client::AgentClient>, agent_client::AgentClientError>
AcpAgentClientFactory::create_with_stored_api_key(const domain::AgentType& agent_type,
                                                  agent_client::CreateAgentClientOptions options) const
{
    // The scripted agent is started the same way for both calls; no key is looked up here.
    return create(agent_type, std::move(options));
}

}  // namespace talvaro::meeting_formation::testing
