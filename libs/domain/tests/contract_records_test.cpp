// The small contract records: one test group per record.
#include "domain/contracts/added_meeting_file.hpp"
#include "domain/contracts/agent_installation_state.hpp"
#include "domain/contracts/agent_meeting_member_name_and_product.hpp"
#include "domain/contracts/agent_type_diagnostic_name.hpp"
#include "domain/contracts/database_status.hpp"
#include "domain/contracts/meeting_termination_error.hpp"
#include "domain/contracts/new_meeting_model_configuration_selection.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace talvaro::domain::contract_records_test {

using nlohmann::json;

TEST(NewMeetingModelConfigurationSelection, ReadsObjectWithConfigurationInEitherForm)
{
    // Both inputs must give this one value. The array form lists product, model, reasoning and
    // speed in that order, and the extra key "x" in the object form is skipped.
    const SupportedModelConfigurations expected{AgentProductName::GrokBuild, "grok-4.7", "high", "fast"};
    for (
        std::string_view text :
        {R"({"agentMemberId":"a1","modelConfiguration":{"agentProduct":"grok-build","model":"grok-4.7","reasoning":"high","speed":"fast"},"x":0})",
         R"({"agentMemberId":"a1","modelConfiguration":["grok-build","grok-4.7","high","fast"]})"}) {
        SCOPED_TRACE(text);
        auto read = read_new_meeting_model_configuration_selection(json::parse(text));
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(read->agent_member_id, "a1");
        EXPECT_EQ(read->model_configuration, expected);
    }
    EXPECT_EQ(read_new_meeting_model_configuration_selection(json::parse(R"({"agentMemberId":"a1"})")).error().message,
              "missing field `modelConfiguration`");
    // The two ids differ, and the reader refuses the input instead of choosing one. Only the text
    // reader can do this, since a parsed tree keeps a single entry per key.
    EXPECT_EQ(read_new_meeting_model_configuration_selection_text(
                  R"({"agentMemberId":"a1","agentMemberId":"a2","modelConfiguration":["codex","gpt-5.5",null,null]})")
                  .error()
                  .message,
              "duplicate field `agentMemberId`");
    // The list reader takes an array of selections, each of which may hold its configuration in
    // array form.
    auto list = read_new_meeting_model_configuration_selections(
        json::parse(R"([{"agentMemberId":"a","modelConfiguration":["codex","gpt-5.5","low","fast"]}])"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 1u);
}

TEST(AddedMeetingFile, RelativePathUnderAttachments)
{
    // The caller passes only the file name; the relative path is derived by putting "attachments/"
    // in front, with a forward slash.
    EXPECT_EQ(to_json_text(added_meeting_file("notes.txt")),
              R"({"name":"notes.txt","relativePath":"attachments/notes.txt"})");
}

TEST(AgentMeetingMemberNameAndProduct, WritesAndReads)
{
    const AgentMeetingMemberNameAndProduct member{"Ada", AgentProductName::Codex};
    EXPECT_EQ(to_json_text(member), R"({"name":"Ada","agentProduct":"codex"})");
    // Writing and then reading must give back an equal record.
    EXPECT_EQ(read_agent_meeting_member_name_and_product(json::parse(to_json_text(member))).value(), member);
    EXPECT_EQ(read_agent_meeting_member_name_and_product(json::parse(R"({"name":"Ada"})")).error().message,
              "missing field `agentProduct`");
    // "Codex" is the enumerator's spelling while the wire text is "codex", so case alone makes it
    // an unknown variant.
    EXPECT_EQ(read_agent_meeting_member_name_and_product(json::parse(R"({"name":"Ada","agentProduct":"Codex"})"))
                  .error()
                  .kind,
              ReadError::Kind::UnknownVariant);
}

TEST(DatabaseStatus, PhaseIsLeftOutWhenAbsent)
{
    // The phase key depends only on whether a phase is set, not on the initialized flag: a false
    // status without a phase writes no phase key either.
    EXPECT_EQ(to_json_text(DatabaseStatus{true, std::nullopt}), R"({"initialized":true})");
    EXPECT_EQ(to_json_text(DatabaseStatus{false, std::nullopt}), R"({"initialized":false})");
    EXPECT_EQ(to_json_text(DatabaseStatus{false, DatabasePhase::Migration}),
              R"({"initialized":false,"phase":"migration"})");
    EXPECT_EQ(to_json_text(DatabaseStatus{false, DatabasePhase::Opening}),
              R"({"initialized":false,"phase":"opening"})");
}

TEST(MeetingTerminationError, DisplayListsFailedStages)
{
    // A single stage appears without any separator.
    EXPECT_EQ(MeetingTerminationError{{MeetingTerminationStage::Persistence}}.display(),
              "Meeting termination failed during persistence");
    // Stages are joined with a comma and a space in the order given, using their kebab-case texts.
    // The extra parentheses are needed because the preprocessor would otherwise split the macro
    // argument at the comma inside the braces.
    EXPECT_EQ((MeetingTerminationError{{MeetingTerminationStage::AgentSessions, MeetingTerminationStage::RuntimeState}}
                   .display()),
              "Meeting termination failed during agent-sessions, runtime-state");
}

TEST(AgentTypeDiagnosticName, ProductOrProviderThenProtocol)
{
    const AgentLlm llm{"m", "1"};
    // With a product present its name comes before the slash and the provider is not used, so Xai
    // with GrokBuild gives "grok-build/acp".
    EXPECT_EQ(agent_type_diagnostic_name({AgentProvider::Xai, AgentProduct{AgentProductName::GrokBuild, std::nullopt},
                                          AgentProtocol::Acp, llm}),
              "grok-build/acp");
    // The product's version, "2" here, does not appear in the name.
    EXPECT_EQ(agent_type_diagnostic_name(
                  {AgentProvider::Anthropic, AgentProduct{AgentProductName::ClaudeCode, "2"}, AgentProtocol::Acp, llm}),
              "claude-code/acp");
    // Without a product the provider's wire text takes its place, giving "xai/acp".
    EXPECT_EQ(agent_type_diagnostic_name({AgentProvider::Xai, std::nullopt, AgentProtocol::Acp, llm}), "xai/acp");
    EXPECT_EQ(agent_type_diagnostic_name({AgentProvider::OpenAi, std::nullopt, AgentProtocol::DirectApi, llm}),
              "openai/direct-api");
}

TEST(AgentInstallationState, KebabCaseTexts)
{
    // The JSON value and to_wire both use kebab-case texts, the former with quotes because dump()
    // writes a JSON string.
    EXPECT_EQ(json(AgentInstallationState::AuthRequired).dump(), R"("auth-required")");
    EXPECT_EQ(to_wire(AgentInstallationState::Repairing), "repairing");
    // Parsing is exact: a capital letter gives an empty optional, not an error record.
    EXPECT_EQ(parse_agent_installation_state("degraded"), AgentInstallationState::Degraded);
    EXPECT_EQ(parse_agent_installation_state("Degraded"), std::nullopt);
}

}  // namespace talvaro::domain::contract_records_test

namespace talvaro::domain::contract_records_test {

TEST(NewMeetingModelConfigurationSelection, TextReaderFindsARepeatedKeyInTheNestedConfiguration)
{
    // The outer keys are unique and the repeat is inside modelConfiguration, so the text check
    // must reach the nested record. A null second value still counts as a repeat and does not
    // simply clear the first.
    auto read = read_new_meeting_model_configuration_selection_text(
        R"({"agentMemberId":"a1","modelConfiguration":{"agentProduct":"codex","model":"gpt-5.5","speed":"fast","speed":null}})");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "duplicate field `speed`");
}

}  // namespace talvaro::domain::contract_records_test
