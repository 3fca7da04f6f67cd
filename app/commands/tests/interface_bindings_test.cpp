#include "commands/events.hpp"
#include "commands/interface_bindings.hpp"
#include "commands/ipc_builder.hpp"
#include "domain/interface_types/domain_interface_types.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvaro::commands {
namespace {

using domain::TsType;

TEST(InterfaceBindings, ReadsTheNamedTypesOutOfASignaturesTypeText)
{
    struct Case {
        std::string_view text;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"string", {}},
        {"null", {}},
        {"boolean", {}},
        {"string[] | null", {}},
        {"CommonSkill[]", {"CommonSkill"}},
        {"HistoryQueryResult<SavedMeetingSummary[]>", {"HistoryQueryResult", "SavedMeetingSummary"}},
        {"HistoryQueryResult<HistoryQueryResult<X>>", {"HistoryQueryResult", "X"}},
        {"ProviderAuthStatus", {"ProviderAuthStatus"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(referenced_type_names(c.text), c.names);
    }
}

TEST(InterfaceBindings, EveryTypeACommandOrEventNamesIsRegistered)
{
    domain::InterfaceTypeRegistry registry;
    const auto registered = register_interface_types(registry);
    ASSERT_TRUE(registered) << registered.error().display();
    const auto checked = check_bindings(registry);
    EXPECT_TRUE(checked) << checked.error().display();
    for (std::string_view name : {"CommandError",
                                  "UpdateCommandError",
                                  "AgentInstallationStatusPayload",
                                  "AgentInstallationRequest",
                                  "ProviderStatus",
                                  "ProviderAvailability",
                                  "ProviderAuthState",
                                  "ProviderAuthStatus",
                                  "GrokDeviceLoginPromptEvent",
                                  "SharedDirectoryConfiguration",
                                  "MessageChunkPayload",
                                  "MessageErrorPayload",
                                  "MessageDeliveryStatus",
                                  "DiscussionActivity",
                                  "DiscussionActivityUpdate",
                                  "ApplicationExitAction",
                                  "ThemeSource",
                                  "UpdateStatus",
                                  "AvailableUpdate",
                                  "UpdateError",
                                  "UpdateErrorCode",
                                  "UpdateStatusEvent"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(registry.contains(name));
    }
    EXPECT_EQ(registry.find("UpdateStatusEvent")->description,
              " Payload emitted when the update status or download progress changes.");
    EXPECT_TRUE(registry.typescript_declarations().has_value());
}

TEST(InterfaceBindings, ASignatureNamingAnUnregisteredTypeIsRefusedByName)
{
    domain::InterfaceTypeRegistry registry;
    ASSERT_TRUE(domain::register_domain_interface_types(registry));
    const auto checked = check_bindings(registry);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().display(),
              "the command complete_application_exit (argument action) names the "
              "unregistered interface type ApplicationExitAction");
}

TEST(InterfaceBindings, EventsAreExportedAsNameWrapperAndPayloadInRegistrationOrder)
{
    const auto events = export_events();
    ASSERT_EQ(events.size(), 12u);
    for (std::size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(events[i]["name"], kTypedEventNames[i]) << i;
    EXPECT_EQ(events[0],
              (nlohmann::ordered_json{{"name", "application-exit-requested"},
                                      {"wrapper", "ApplicationExitRequested"},
                                      {"payloadType", "ApplicationExitAction"}}));
    EXPECT_EQ(events[1]["wrapper"], "ApplicationUpdateEvent");
    EXPECT_EQ(events[1]["payloadType"], "UpdateStatusEvent");
    EXPECT_EQ(events[10]["wrapper"], "PersistenceErrorEvent");
    EXPECT_EQ(events[10]["payloadType"], "ActiveMeetingPersistenceError");
    EXPECT_EQ(events[11]["wrapper"], "GrokDeviceLoginPromptEvent");
    EXPECT_EQ(events[11]["payloadType"], "GrokDeviceLoginPromptEvent");
}

TEST(InterfaceBindings, EachWrapperIsDeclaredAsItsPayloadsType)
{
    domain::InterfaceTypeRegistry registry;
    ASSERT_TRUE(register_interface_types(registry));
    for (const auto& binding : kTypedEventBindings) {
        SCOPED_TRACE(binding.wrapper);
        const auto* wrapper = registry.find(binding.wrapper);
        ASSERT_NE(wrapper, nullptr);
        if (binding.wrapper != binding.payload_type) {
            EXPECT_EQ(wrapper->type, TsType::reference(std::string(binding.payload_type)));
        }
    }
}

TEST(InterfaceBindings, TheSignatureExportRegistersEveryTypeItNamesInTheSharedCollection)
{
    domain::InterfaceTypeRegistry types;
    const auto exported = export_bindings(types);
    ASSERT_TRUE(exported) << exported.error().display();
    EXPECT_EQ(*exported, export_bindings());
    for (const auto& command : *exported) {
        for (const auto& argument : command["arguments"])
            for (const auto& name : referenced_type_names(argument["type"].get<std::string>()))
                EXPECT_TRUE(types.contains(name)) << command["name"] << " " << name;
        for (const auto& name : referenced_type_names(command["replyType"].get<std::string>()))
            EXPECT_TRUE(types.contains(name)) << command["name"] << " " << name;
    }
    // A second export into the same collection changes nothing.
    const auto count = types.types().size();
    ASSERT_TRUE(export_bindings(types));
    EXPECT_EQ(types.types().size(), count);
}

TEST(InterfaceBindings, TheWholeDescriptionHoldsTypesCommandsAndEvents)
{
    const auto bindings = interface_bindings();
    ASSERT_TRUE(bindings) << bindings.error().display();
    EXPECT_EQ((*bindings)["commands"].size(), 55u);
    EXPECT_EQ((*bindings)["events"].size(), 12u);
    const auto types = (*bindings)["types"].get<std::string>();
    EXPECT_NE(types.find("export type PersistenceErrorEvent = ActiveMeetingPersistenceError;"), std::string::npos);
    EXPECT_NE(types.find("export type ApplicationExitRequested = ApplicationExitAction;"), std::string::npos);
}

}  // namespace
}  // namespace talvaro::commands
