#include "domain/interface_types/domain_interface_types.hpp"
#include "domain/interface_types/interface_type_registry.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace talvaro::domain::interface_types_test {

namespace fs = std::filesystem;

const fs::path kGolden = fs::path(TALVARO_SOURCE_DIR) / "libs/domain/tests/golden/interface_types.ts";

using test_support::read_file;

class InterfaceTypesFile : public ::testing::Test {
protected:
    test_support::TempDir temp_{"talvaro-interface-types"};
    const fs::path dir_ = temp_.path();
};

TEST_F(InterfaceTypesFile, MatchesTheReviewedGoldenCopy)
{
    InterfaceTypeRegistry registry;
    ASSERT_TRUE(register_domain_interface_types(registry));
    const fs::path written = dir_ / "interface_types.ts";
    auto result = registry.write_typescript(written);
    ASSERT_TRUE(result) << result.error().display();
    const std::string text = read_file(written);
    // To accept a reviewed change: TALVARO_UPDATE_GOLDEN=1 ctest -R InterfaceTypesFile
    if (std::getenv("TALVARO_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(kGolden, std::ios::binary) << text;
        GTEST_SKIP() << "golden copy rewritten";
    }
    EXPECT_EQ(text, read_file(kGolden));
}

TEST(InterfaceTypeRegistry, EveryDomainRecordIsRegisteredOnceAfterWhatItRefersTo)
{
    InterfaceTypeRegistry registry;
    ASSERT_TRUE(register_domain_interface_types(registry));
    ASSERT_TRUE(register_domain_interface_types(registry));  // a second pass changes nothing
    EXPECT_EQ(registry.types().size(), 31u);
    for (std::string_view name : {"AgentProvider",
                                  "AgentProductName",
                                  "AgentProduct",
                                  "AgentProtocol",
                                  "AgentAuthMethod",
                                  "AgentLlm",
                                  "AgentType",
                                  "AgentMember",
                                  "SupportedModelConfigurations",
                                  "Meeting",
                                  "MeetingMember",
                                  "MeetingStatus",
                                  "MeetingMemberStatus",
                                  "MeetingMemberErrorCode",
                                  "TranscriptEntryType",
                                  "TranscriptEntrySpeakerType",
                                  "NewMeetingModelConfigurationSelection",
                                  "AddedMeetingFile",
                                  "CommonSkill",
                                  "CommonSkillError",
                                  "CommonSkillsResult",
                                  "CommonSkillsUnavailableReason",
                                  "AgentMeetingMemberNameAndProduct",
                                  "MeetingMemberStatusPayload",
                                  "ModelSelectionFailedStatus",
                                  "ModelSelectionFailedStatusTag",
                                  "ModelSelectionFailedErrorCode",
                                  "OtherMeetingMemberErrorCode",
                                  "DatabaseStatus",
                                  "DatabasePhase",
                                  "AgentInstallationState"})
        EXPECT_TRUE(registry.contains(name)) << name;
    EXPECT_EQ(registry.find("AgentType")->definition_site, "domain/agents/agent_types");
    EXPECT_EQ(registry.find("AgentInstallationState")->definition_site,
              "agent_installation_contracts/installation_model");
}

TEST(InterfaceTypeRegistry, RefusesAConflictingDescriptionUnderATakenName)
{
    InterfaceTypeRegistry registry;
    ASSERT_TRUE(registry.register_type({"Thing", "a/b", TsType::string()}));
    ASSERT_TRUE(registry.register_type({"Thing", "a/b", TsType::string()}));
    auto conflict = registry.register_type({"Thing", "c/d", TsType::boolean()});
    ASSERT_FALSE(conflict);
    EXPECT_NE(conflict.error().display().find("Thing"), std::string::npos);
    EXPECT_EQ(registry.types().size(), 1u);
}

TEST(InterfaceTypeRegistry, RefusesToWriteADanglingReference)
{
    InterfaceTypeRegistry registry;
    ASSERT_TRUE(registry.register_type(
        {"Holder", "a/b", TsType::object({{"inner", TsType::array(TsType::reference("Missing")), false}})}));
    auto text = registry.typescript_declarations();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().display(), "The interface type Holder refers to the unregistered type Missing");
}

TEST(InterfaceTypeRegistry, RendersAGenericTypeWhoseParameterIsNoDanglingReference)
{
    InterfaceTypeRegistry registry;
    ASSERT_TRUE(registry.register_type(
        {"Reply",
         "x/reply",
         TsType::union_of(
             {TsType::object({{"status", TsType::literal("success"), false}, {"data", TsType::reference("T"), false}}),
              TsType::object({{"status", TsType::literal("unavailable"), false}})}),
         {"T"}}));
    EXPECT_EQ(registry.typescript_declarations().value(),
              "// Interface types of the records exchanged with the core. Generated; do not edit.\n"
              "\n"
              "// x/reply\n"
              "export type Reply<T> =\n"
              "  | { status: \"success\"; data: T }\n"
              "  | { status: \"unavailable\" };\n");
    // The parameter belongs to its own type only.
    ASSERT_TRUE(registry.register_type({"Other", "x/other", TsType::reference("T")}));
    EXPECT_FALSE(registry.typescript_declarations());
}

TEST(InterfaceTypeRegistry, RendersFieldsOptionalityAndUnions)
{
    InterfaceTypeRegistry registry;
    ASSERT_TRUE(registry.register_type({"Kind", "x/kind", TsType::literal_union({"a", "b-c"})}));
    ASSERT_TRUE(registry.register_type({"Box", "x/box",
                                        TsType::object({{"kind", TsType::reference("Kind"), false},
                                                        {"note", TsType::nullable(TsType::string()), true},
                                                        {"count", TsType::number(), false}})}));
    EXPECT_EQ(registry.typescript_declarations().value(),
              "// Interface types of the records exchanged with the core. Generated; do not edit.\n"
              "\n"
              "// x/kind\n"
              "export type Kind = \"a\" | \"b-c\";\n"
              "\n"
              "// x/box\n"
              "export type Box = {\n"
              "  kind: Kind;\n"
              "  note?: string | null;\n"
              "  count: number;\n"
              "};\n");
}

}  // namespace talvaro::domain::interface_types_test
