/*
 * Checks the exact JSON parameters built for opening and for resuming an agent session. Each row
 * of options is serialized as a new-session request and compared as text, then the same options
 * plus a session id go through the resume builder, so one table holds both builders to the same
 * layout. A separate test covers how a working directory becomes text.
 */
#include "agent_client/acp/acp_session_params.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace talvaro::agent_client {
namespace {

using nlohmann::json;

TEST(SessionParams, MatchEachProductsVariant)
{
    struct Case {
        const char* name;
        AcpNewSessionOptions options;
        const char* expected;
    };
    AcpNewSessionOptions claude;
    claude.working_directory = "/w";
    claude.instructions = "T";
    claude.session_defaults.claude_code = json{{"options", {{"settingSources", json::array()}}}};
    claude.instruction_mode = InstructionMode::Append;

    AcpNewSessionOptions codex;
    codex.working_directory = "/w";
    codex.instructions = "T";
    codex.instruction_mode = InstructionMode::Override;
    codex.additional_directories = {"/shared/one", "/shared/two"};

    AcpNewSessionOptions grok;
    grok.working_directory = "/w";
    grok.instructions = "T";
    grok.instruction_mode = InstructionMode::Rules;
    // An explicit false has to reach the output as disableBuiltInTools; the rows that leave this
    // default unset must have no such key.
    grok.session_defaults.disable_built_in_tools = false;

    AcpNewSessionOptions bare;
    bare.working_directory = "/w";

    const Case cases[] = {
        {"claude", claude,
         R"({"_meta":{"claudeCode":{"options":{"settingSources":[]}},"systemPrompt":{"append":"T"}},"cwd":"/w","mcpServers":[]})"},
        {"codex", codex,
         R"({"_meta":{"systemPrompt":{"override":"T"}},"additionalDirectories":["/shared/one","/shared/two"],"cwd":"/w","mcpServers":[]})"},
        {"grok", grok, R"({"_meta":{"disableBuiltInTools":false,"rules":"T"},"cwd":"/w","mcpServers":[]})"},
        {"bare", bare, R"({"_meta":{},"cwd":"/w","mcpServers":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(acp_session_params::new_session_params(c.options).dump(), c.expected);

        // These initializers are positional, so their order must follow the fields of
        // AcpResumeSessionOptions.
        AcpResumeSessionOptions resume{"sess-9",
                                       c.options.additional_directories,
                                       c.options.instructions,
                                       c.options.working_directory,
                                       c.options.session_defaults,
                                       c.options.instruction_mode};
        // Parsing and dumping again puts the added sessionId in its sorted place, as nlohmann's
        // default object type orders its keys.
        auto expected = json::parse(c.expected);
        expected["sessionId"] = "sess-9";
        EXPECT_EQ(acp_session_params::resume_session_params(resume).dump(), expected.dump());
    }
}

TEST(SessionParams, WorkingDirectoryTextReplacesIllFormedBytes)
{
    // In UTF-8, E9 opens a three-byte sequence that never comes here, so it turns into U+FFFD, the
    // bytes EF BF BD.
    EXPECT_EQ(acp_session_params::cwd_string(std::filesystem::path("/tmp/caf\xE9")), "/tmp/caf\xEF\xBF\xBD");
    EXPECT_EQ(acp_session_params::cwd_string(std::nullopt), std::filesystem::current_path().string());
}

}  // namespace
}  // namespace talvaro::agent_client
