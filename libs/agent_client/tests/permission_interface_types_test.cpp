/*
 * Checks that registering the permission types fills an interface type registry with named
 * definitions whose fields, optionality and TypeScript output can be inspected. Each case builds
 * its own registry and registers before any lookup, so no state carries over.
 */
#include "agent_client/permissions/permission_interface_types.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talvaro::agent_client::permission_interface_types_test {
namespace {

TEST(PermissionInterfaceTypes, RegisterOnceAndDeclareEveryReferencedType)
{
    domain::InterfaceTypeRegistry registry;
    ASSERT_TRUE(register_permission_interface_types(registry).has_value());
    // A repeated registration has to succeed as well, so callers need not track whether the types
    // are already present.
    ASSERT_TRUE(register_permission_interface_types(registry).has_value());
    for (const char* name : {"AcpRequestId", "PermissionOption", "PermissionToolCall", "PermissionRequestStatus",
                             "PendingPermissionRequest", "PermissionResolutionStatus", "PermissionResolution",
                             "PendingAgentQuestion", "AgentQuestionResolution", "AgentQuestionAction"})
        EXPECT_TRUE(registry.contains(name)) << name;
    EXPECT_EQ(registry.find("PendingAgentQuestion")->definition_site, "agent_client/permissions/agent_question_types");

    const auto declarations = registry.typescript_declarations();
    ASSERT_TRUE(declarations.has_value()) << declarations.error().message;
}

TEST(PermissionInterfaceTypes, OptionalFieldsAreOptionalAndNullable)
{
    domain::InterfaceTypeRegistry registry;
    ASSERT_TRUE(register_permission_interface_types(registry).has_value());
    const auto& pending = registry.find("PendingPermissionRequest")->type.fields;
    // The size is asserted before indexing, so a shorter field list ends the case instead of
    // reading past the vector.
    ASSERT_EQ(pending.size(), 11u);
    EXPECT_EQ(pending[0].key, "acpRequestId");
    EXPECT_FALSE(pending[0].optional);
    EXPECT_EQ(pending[4].key, "meetingId");
    EXPECT_TRUE(pending[4].optional);
    // Optional and nullable are separate properties: the key may be absent, and when present its
    // value may be null.
    EXPECT_EQ(pending[4].type, domain::TsType::nullable(domain::TsType::string()));
    EXPECT_EQ(pending[10].key, "status");

    const auto& question = registry.find("PendingAgentQuestion")->type.fields;
    ASSERT_EQ(question.size(), 7u);
    for (const auto& field : question)
        EXPECT_FALSE(field.optional) << field.key;
    EXPECT_EQ(registry.find("PermissionResolution")->type.fields.size(), 13u);
}

}  // namespace
}  // namespace talvaro::agent_client::permission_interface_types_test
