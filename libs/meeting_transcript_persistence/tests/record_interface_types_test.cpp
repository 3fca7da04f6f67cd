/*
 * Checks the registration of the persistence records as interface types and the TypeScript
 * generated from them. The domain's types are registered first in each test, then the persistence
 * types are added to the same registry. One test looks at the registry's entries, the other at
 * fragments of the generated text.
 */
#include "domain/interface_types/domain_interface_types.hpp"
#include "meeting_transcript_persistence/contracts/record_interface_types.hpp"

#include <gtest/gtest.h>

namespace talvaro::meeting_transcript_persistence {
namespace {

TEST(RecordInterfaceTypes, RegisterOnceUnderTheirNamesAfterTheDomainsRecords)
{
    domain::InterfaceTypeRegistry registry;
    ASSERT_TRUE(domain::register_domain_interface_types(registry));
    // Taken between the two registrations, so the later count measures only what this library adds
    // and does not change with the domain's own types.
    const std::size_t domain_count = registry.types().size();
    ASSERT_TRUE(register_meeting_persistence_interface_types(registry));
    ASSERT_TRUE(register_meeting_persistence_interface_types(registry));  // a second pass changes nothing
    // 15 is the number of names listed below. Together the count and the list show that nothing
    // else was added, so a new record type needs both updated.
    EXPECT_EQ(registry.types().size(), domain_count + 15);
    for (std::string_view name :
         {"SavedMeetingStatus", "SavedTranscriptEntryStatus", "SavedMeetingSummary", "SavedMeetingMember",
          "SavedMeetingDetail", "SavedTranscriptEntry", "HistoryQueryResult", "DeleteMeetingResult",
          "RenameMeetingResult", "SelectedModelConfiguration", "GetSelectedModelConfigurationsResult",
          "ActiveMeetingPersistenceErrorReason", "ActiveMeetingPersistenceState", "ActiveMeetingPersistenceError",
          "SupportedModelConfigurationOptions"}) {
        SCOPED_TRACE(name);
        // ASSERT stops the test here if the name is absent, before the result of find is
        // dereferenced.
        ASSERT_TRUE(registry.contains(name));
        EXPECT_EQ(registry.find(name)->definition_site, "meeting_transcript_persistence/contracts/records");
    }
    EXPECT_EQ(registry.find("HistoryQueryResult")->type_parameters, std::vector<std::string>{"T"});
    const auto declarations = registry.typescript_declarations();
    // Generation can fail, and the error text is printed if it does.
    ASSERT_TRUE(declarations) << declarations.error().display();
}

// Keys the JSON writers leave out when absent are optional, and never null.
TEST(RecordInterfaceTypes, HistoryResultIsGenericAndAbsentKeysAreOptional)
{
    domain::InterfaceTypeRegistry registry;
    ASSERT_TRUE(domain::register_domain_interface_types(registry));
    ASSERT_TRUE(register_meeting_persistence_interface_types(registry));
    const std::string text = registry.typescript_declarations().value();
    // Only the success case carries data, so T appears once in the body.
    EXPECT_NE(text.find("export type HistoryQueryResult<T> =\n"
                        "  | { status: \"success\"; data: T }\n"
                        "  | { status: \"invalid-request\" }\n"
                        "  | { status: \"not-found\" }\n"
                        "  | { status: \"unavailable\" }\n"
                        "  | { status: \"unexpected-failure\" };\n"),
              std::string::npos)
        << text;
    // The fragment ends after meetingMemberId, so later keys are not pinned here. A question mark
    // follows just the keys that may be absent; id and meetingId have none.
    EXPECT_NE(text.find("export type SavedTranscriptEntry = {\n"
                        "  model?: string;\n"
                        "  reasoning?: string;\n"
                        "  speed?: string;\n"
                        "  id: number;\n"
                        "  meetingId: number;\n"
                        "  meetingMemberId?: number;\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace talvaro::meeting_transcript_persistence
