/*
 * Checks what discussion data looks like once it leaves the module: JSON keys and their order,
 * error codes and texts, and the metadata of diagnostics. The tests call the conversion functions
 * directly with fixed values, several of them from one sample member, and no service or agent
 * runs. Most are tables whose rows are named through SCOPED_TRACE, so a failure tells which row
 * broke.
 */
#include "discussion/detail/discussion_diagnostics.hpp"
#include "discussion/discussion_payload.hpp"
#include "discussion/discussion_router.hpp"
#include "logging/testing/capturing_main_log.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace talvaro::discussion::payload_tests {
namespace {

using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;

// The two ids differ on purpose of the comparisons: a chunk built from agent_member_id instead of
// id would not match "member-1".
domain::MeetingMember sample_member()
{
    domain::MeetingMember m;
    m.id = "member-1";
    m.agent_member_id = "agent-member-1";
    m.agent_member.name = "Ada";
    m.model_configuration.agent_product = domain::AgentProductName::Codex;
    m.model_configuration.model = "gpt-5.5";
    return m;
}

// Takes ordered_json because it keeps the order of insertion. Plain nlohmann::json sorts its keys
// by name, so a changed order would go unnoticed.
std::vector<std::string> keys_of(const nlohmann::ordered_json& value)
{
    std::vector<std::string> keys;
    for (const auto& [key, ignored] : value.items())
        keys.push_back(key);
    return keys;
}

TEST(DiscussionPayload, ChunkPayloadWritesItsKeysInOrderAndLeavesAbsentOnesOut)
{
    struct Case {
        const char* name;
        // An empty optional here means that the key must be missing altogether, not present with
        // null.
        std::optional<std::string> response_id;
        std::optional<MessageDeliveryStatus> delivery;
        std::vector<std::string> keys;
    };
    // Six keys are always expected. A delivery state puts one more in front, making seven, and a
    // response id goes before that, making eight.
    const Case cases[] = {
        {"neither optional",
         std::nullopt,
         std::nullopt,
         {"modelConfiguration", "meetingId", "memberId", "memberName", "delta", "done"}},
        {"both optionals",
         "r-1",
         MessageDeliveryStatus::Queued,
         {"responseId", "delivery", "modelConfiguration", "meetingId", "memberId", "memberName", "delta", "done"}},
        {"delivery only",
         std::nullopt,
         MessageDeliveryStatus::Delivering,
         {"delivery", "modelConfiguration", "meetingId", "memberId", "memberName", "delta", "done"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageChunkPayload payload{c.response_id, c.delivery, sample_member().model_configuration,
                                    "meeting-1",   "member-1", "Ada",
                                    "hi",          false};
        const nlohmann::ordered_json json = payload;
        EXPECT_EQ(keys_of(json), c.keys);
        // The JSON object is const, and operator[] on a const object requires the key to exist, so
        // the value is read only in rows that wrote it.
        if (c.delivery) {
            EXPECT_EQ(json["delivery"], to_wire(*c.delivery));
        }
    }
}

TEST(DiscussionPayload, ErrorPayloadNeverWritesAnAbsentMemberIdAsNull)
{
    // Each of the two payloads leaves out a different optional. Were memberId written as null, it
    // would still be listed and give five keys here instead of four.
    const nlohmann::ordered_json without = MessageErrorPayload{"r-1", "meeting-1", std::nullopt, "cancelled", "gone"};
    EXPECT_EQ(keys_of(without), (std::vector<std::string>{"responseId", "meetingId", "code", "message"}));
    const nlohmann::ordered_json with = MessageErrorPayload{std::nullopt, "meeting-1", "member-1", "cancelled", "gone"};
    EXPECT_EQ(keys_of(with), (std::vector<std::string>{"meetingId", "memberId", "code", "message"}));
}

TEST(DiscussionPayload, ChunkConstructorsCopyTheMember)
{
    const auto m = sample_member();
    // A delivery chunk reports a state and no text: its delta is empty and done is false.
    const auto state = delivery_chunk(m, MessageDeliveryStatus::Queued);
    EXPECT_EQ(state,
              (DiscussionChunk{m.model_configuration, "member-1", "Ada", "", false, MessageDeliveryStatus::Queued}));
    // A reply chunk is the other way round: it takes text and done from the agent's chunk and has
    // no delivery state.
    const auto chunk = discussion_chunk(m, agent_client::ReplyChunkFromAgent{"text", true});
    EXPECT_EQ(chunk, (DiscussionChunk{m.model_configuration, "member-1", "Ada", "text", true, std::nullopt}));
    const nlohmann::ordered_json json = MessageChunkPayload{std::nullopt, state.delivery,  state.model_configuration,
                                                            "meeting-1",  state.member_id, state.member_name,
                                                            state.delta,  state.done};
    // Empty is not the same as absent: unlike the optional fields, an empty delta and a false done
    // are still written.
    EXPECT_EQ(json["delta"], "");
    EXPECT_EQ(json["done"], false);
    EXPECT_EQ(json["delivery"], "queued");
}

TEST(DiscussionError, CodesFollowTheAgentClientCodesAndMessagesPassUnchanged)
{
    // Busy is the one row whose text differs from its enumerator, as it becomes "session-busy". A
    // new agent client code needs its own row, since nothing here walks the enum.
    const std::pair<AgentClientErrorCode, const char*> cases[] = {
        {AgentClientErrorCode::UnavailableRuntime, "unavailable-runtime"},
        {AgentClientErrorCode::AuthRequired, "auth-required"},
        {AgentClientErrorCode::MisconfiguredProxy, "misconfigured-proxy"},
        {AgentClientErrorCode::Busy, "session-busy"},
        {AgentClientErrorCode::StreamFailure, "stream-failure"},
        {AgentClientErrorCode::ModelSelectionFailure, "model-selection-failure"},
        {AgentClientErrorCode::UnsupportedCapability, "unsupported-capability"},
        {AgentClientErrorCode::Cancelled, "cancelled"},
    };
    for (const auto& [code, expected] : cases) {
        SCOPED_TRACE(expected);
        const auto error = discussion_error(AgentClientError(code, "the message"));
        EXPECT_EQ(to_string(error.code()), expected);
        EXPECT_EQ(error.message(), "the message");
        EXPECT_EQ(error.display(), "the message");
        // An agent client error is converted without a member, so the id stays empty.
        EXPECT_FALSE(error.member_id().has_value());
    }
    // A full queue arrives as Busy too, so it shares the "session-busy" code and only the message
    // tells the user what happened.
    const auto full = discussion_error(
        AgentClientError(AgentClientErrorCode::Busy,
                         "This Member's message queue is full. Please wait before sending another message."));
    EXPECT_EQ(to_string(full.code()), "session-busy");
    EXPECT_EQ(full.display(), "This Member's message queue is full. Please wait before sending another message.");
}

TEST(DiscussionDiagnostics, WritesObjectsAtDebugWithTheSubsystemAndNothingElse)
{
    struct Case {
        const char* name;
        nlohmann::json fields;
        bool written;
    };
    // The second row brings its own subsystem, "other", and the entry must still say "discussion".
    // Fields that are not an object are dropped without an entry.
    const Case cases[] = {
        {"object", {{"sessionId", "s1"}}, true},
        {"object with another subsystem", {{"subsystem", "other"}}, true},
        {"array", nlohmann::json::array({1, 2}), false},
        {"null", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new log for each row keeps an entry written by an earlier row from satisfying the
        // search.
        logging::CapturingMainLog log;
        discussion_diagnostics::log(log, "discussion:round:start", c.fields);
        const auto entry = log.find("discussion:round:start");
        ASSERT_EQ(entry.has_value(), c.written);
        // Rows that expect no entry have passed at this point, and there is nothing to
        // dereference.
        if (!entry)
            continue;
        EXPECT_EQ(entry->level, logging::LogLevel::Debug);
        EXPECT_EQ(entry->meta["subsystem"], "discussion");
    }
}

}  // namespace
}  // namespace talvaro::discussion::payload_tests
