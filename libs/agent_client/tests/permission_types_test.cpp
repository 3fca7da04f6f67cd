/*
 * Pins down the JSON text of the permission records and the behaviour of request ids. Ids are read
 * from JSON and must keep their number or text form through comparison and output. Records are
 * built in place, dumped through one helper and compared literally, so key order and the absence
 * of unset keys are part of what is checked. The last case covers the responder that passes
 * answers on to callables.
 */
#include "agent_client/permissions/permission_types.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <limits>
#include <string>

namespace talvaro::agent_client::permission_types_test {
namespace {

// Uses ordered_json because it keeps the order in which a record writes its members; plain
// nlohmann::json would sort the keys and hide a wrong order.
std::string wire(const auto& record)
{
    return nlohmann::ordered_json(record).dump();
}

TEST(AcpRequestIdReading, KeepsTheAlternativeOfTheWire)
{
    // Pairs an id's JSON text with its expected dump, display text and form. The quotes tell the
    // forms apart: "7" keeps them on the wire but loses them in the display.
    struct Case {
        const char* id;
        const char* wire;
        const char* display;
        bool text;
    };
    const Case cases[] = {
        {R"(7)", "7", "7", false},
        {R"("7")", R"("7")", "7", true},
        {R"(-12)", "-12", "-12", false},
        {R"(0)", "0", "0", false},
        {R"(9223372036854775807)", "9223372036854775807", "9223372036854775807", false},
        {R"("abc")", R"("abc")", "abc", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto id = AcpRequestId::from_wire(nlohmann::json::parse(c.id));
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(id->wire().dump(), c.wire);
        EXPECT_EQ(wire(*id), c.wire);
        EXPECT_EQ(id->display(), c.display);
        EXPECT_EQ(id->is_text(), c.text);
    }
}

// The form of the number counts, not only its value: 7.0 parses as floating point and is refused
// although it is whole. 9223372036854775808 is one above the largest signed 64-bit integer, which
// the case above still accepts.
TEST(AcpRequestIdReading, RefusesIdsThatAreNoTextOrSigned64BitInteger)
{
    for (const char* id : {"null", "1.5", "7.0", "9223372036854775808", "true", "[1]", "{}"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(AcpRequestId::from_wire(nlohmann::json::parse(id)).has_value());
    }
}

// The interaction id joins the session and the display text with a colon, so both ids give "s1:7".
// That string therefore cannot tell the two requests apart; comparing the ids themselves can.
TEST(AcpRequestIdReading, NumberAndTextWithTheSameDisplayStayDistinct)
{
    const auto number = AcpRequestId::number(7);
    const auto text = AcpRequestId::text("7");
    EXPECT_NE(number, text);
    EXPECT_EQ(interaction_id("s1", number), "s1:7");
    EXPECT_EQ(interaction_id("s1", text), "s1:7");
    EXPECT_EQ(interaction_id("s1", AcpRequestId::number(-3)), "s1:-3");
}

// Presence decides whether a key is written, not emptiness: the empty content array still appears.
// The declared order holds for the record's own keys. Nested values are sorted, so a location
// given as path, line comes out as line, path.
TEST(PermissionToolCallWire, WritesOnlyPresentMembersInDeclaredOrder)
{
    PermissionToolCall only_id{.tool_call_id = "call-1"};
    EXPECT_EQ(wire(only_id), R"({"toolCallId":"call-1"})");

    PermissionToolCall full{.tool_call_id = "call-2",
                            .title = "Read file",
                            .kind = "read",
                            .status = "pending",
                            .content = nlohmann::json::array(),
                            .locations = nlohmann::json::parse(R"([{"path":"/w/a.txt","line":3}])"),
                            .raw_input = nlohmann::json::parse(R"({"z":1,"a":{"y":2,"b":3}})")};
    EXPECT_EQ(wire(full),
              R"({"toolCallId":"call-2","title":"Read file","kind":"read","status":"pending","content":[],)"
              R"("locations":[{"line":3,"path":"/w/a.txt"}],"rawInput":{"a":{"b":3,"y":2},"z":1}})");
}

// Leaves the status and the context fields at their defaults; the expected texts rely on the
// default status being "pending". The id is set by hand to match session "sess" and request 7.
PendingPermissionRequest sample_request()
{
    PendingPermissionRequest request;
    request.acp_request_id = AcpRequestId::number(7);
    request.agent_session_id = "sess";
    request.tool_call = PermissionToolCall{.tool_call_id = "call-1", .title = "Read"};
    request.options = {{"allow", "Allow", "allow_once"}, {"reject", "Reject", "reject_once"}};
    request.id = "sess:7";
    return request;
}

TEST(PendingPermissionRequestWire, WithoutContextHasNoContextKeys)
{
    EXPECT_EQ(wire(sample_request()),
              R"({"acpRequestId":7,"agentSessionId":"sess","toolCall":{"toolCallId":"call-1","title":"Read"},)"
              R"("options":[{"optionId":"allow","name":"Allow","kind":"allow_once"},)"
              R"({"optionId":"reject","name":"Reject","kind":"reject_once"}],"id":"sess:7","status":"pending"})");
}

TEST(PendingPermissionRequestWire, ContextFieldsSitBetweenOptionsAndId)
{
    auto request = sample_request();
    // With a text id the wire value gains quotes, while the separate "id" stays "sess:7".
    request.acp_request_id = AcpRequestId::text("7");
    request.meeting_id = "m1";
    request.meeting_member_id = "m1-member-1";
    request.agent_member_name = "Claude";
    EXPECT_EQ(
        wire(request),
        R"({"acpRequestId":"7","agentSessionId":"sess","toolCall":{"toolCallId":"call-1","title":"Read"},)"
        R"("options":[{"optionId":"allow","name":"Allow","kind":"allow_once"},)"
        R"({"optionId":"reject","name":"Reject","kind":"reject_once"}],)"
        R"("meetingId":"m1","meetingMemberId":"m1-member-1","agentMemberName":"Claude","id":"sess:7","status":"pending"})");

    request.agent_provider = "xai";
    request.agent_product_name = "grok-build";
    // The searched piece starts at the member name and ends at the "id" key, so it also proves
    // that nothing sits between these fields.
    EXPECT_NE(
        wire(request).find(R"("agentMemberName":"Claude","agentProvider":"xai","agentProductName":"grok-build","id")"),
        std::string::npos);
}

// Unset fields leave no key behind, not even a null one.
TEST(PermissionResolutionWire, FailedForUnknownRequestHasOnlyThreeKeys)
{
    PermissionResolution failed{
        .id = "sess:9", .status = PermissionResolutionStatus::Failed, .reason = "request-not-pending"};
    EXPECT_EQ(wire(failed), R"({"id":"sess:9","status":"failed","reason":"request-not-pending"})");
}

TEST(PermissionResolutionWire, WritesEveryFieldInDeclaredOrder)
{
    PermissionResolution resolution{.id = "s:1",
                                    .status = PermissionResolutionStatus::Rejected,
                                    .meeting_id = "m",
                                    .meeting_member_id = "mm",
                                    .agent_member_name = "n",
                                    .agent_provider = "anthropic",
                                    .agent_product_name = "claude-code",
                                    .agent_session_id = "s",
                                    .selected_option_id = "r",
                                    .selected_option_name = "Reject",
                                    .selected_option_kind = "reject_once",
                                    .tool_title = "t",
                                    .reason = "x"};
    EXPECT_EQ(wire(resolution),
              R"({"id":"s:1","status":"rejected","meetingId":"m","meetingMemberId":"mm","agentMemberName":"n",)"
              R"("agentProvider":"anthropic","agentProductName":"claude-code","agentSessionId":"s",)"
              R"("selectedOptionId":"r","selectedOptionName":"Reject","selectedOptionKind":"reject_once",)"
              R"("toolTitle":"t","reason":"x"})");
    // Covers the three statuses that the record above does not use; "rejected" is already checked
    // through its wire text.
    for (auto [status, text] : {std::pair{PermissionResolutionStatus::Selected, "selected"},
                                {PermissionResolutionStatus::Cancelled, "cancelled"},
                                {PermissionResolutionStatus::Failed, "failed"}})
        EXPECT_EQ(to_wire(status), text);
}

TEST(PermissionResponder, CopiesShareTheCallables)
{
    std::atomic<int> selects = 0;
    std::atomic<int> cancels = 0;
    std::string last;
    PermissionResponder responder(
        [&](std::string id) {
            ++selects;
            last = std::move(id);
        },
        [&] { ++cancels; });
    // The const copy shows that answering does not need a mutable responder. The callables capture
    // the local counters by reference, so one select through the copy and one cancel through the
    // original must both show up there.
    const auto copy = responder;
    copy.select("opt");
    responder.cancel();
    EXPECT_EQ(selects, 1);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(last, "opt");
}

}  // namespace
}  // namespace talvaro::agent_client::permission_types_test
