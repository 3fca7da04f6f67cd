/*
 * Drives an AgentInteractionBroker through its calls and compares what comes out on each side: the
 * answer handed to the agent's responder, the records sent to listeners, and the list of requests
 * still pending. Permission requests enter through receive or receive_workspace and leave through
 * submit or cancel_session; questions take a parallel path through receive_agent_question and
 * answer_agent_question. AgentAnswers logs the agent side, and the BrokerTest fixture logs the
 * listener side. A request is addressed by its session and ACP id joined with a colon, such as
 * "s1:7". Session context reaches a record only if it was registered before the request arrived.
 */
#include "agent_client/permissions/agent_interaction_broker.hpp"
#include "logging/testing/capturing_main_log.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvaro::agent_client::broker_interaction_test {
namespace {

// Stands in for the agents: records every answer a responder gives, per request name.
class AgentAnswers {
public:
    // The two callbacks capture `this`, so this object must outlive the responders it hands out.
    // Calls with the same name append to one list, in the order the answers came.
    PermissionResponder responder(std::string name)
    {
        return PermissionResponder(
            [this, name](std::string option) {
                // Answers may come from several threads at once, as in the concurrent tests, so
                // each append takes the lock.
                std::lock_guard lock(mutex_);
                // The entry is created by the first answer, so a name with no answer yet has no
                // entry in the map.
                answers_[name].push_back("select " + option);
            },
            [this, name] {
                std::lock_guard lock(mutex_);
                answers_[name].push_back("cancel");
            });
    }

    // Gives a copy made under the lock. A name without answers yields an empty list, which the
    // tests read as "the agent has not been answered".
    std::vector<std::string> of(const std::string& name) const
    {
        std::lock_guard lock(mutex_);
        auto it = answers_.find(name);
        return it == answers_.end() ? std::vector<std::string>{} : it->second;
    }

    // Counts answers over all names, so an answer filed under an unexpected name still shows up in
    // the sum.
    std::size_t total() const
    {
        std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const auto& [name, list] : answers_)
            count += list.size();
        return count;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> answers_;
};

// One option of each "once" kind. The workspace tests depend on this pair: it makes the broker
// append both of its session-wide options, at index 2 and 3.
const std::vector<PermissionOption> kOnceOptions = {{"allow", "Allow", "allow_once"},
                                                    {"reject", "Reject", "reject_once"}};

AgentPermissionRequest request(std::string session, AcpRequestId id, PermissionToolCall tool_call,
                               std::vector<PermissionOption> options = kOnceOptions)
{
    return AgentPermissionRequest{std::move(session), std::move(id), std::move(tool_call), std::move(options)};
}

// The number serves twice: 7 gives ACP id 7 and tool call "call-7". No raw input is set, so a test
// that needs one adds it afterwards.
AgentPermissionRequest read_request(std::string session, std::int64_t id)
{
    return request(
        std::move(session), AcpRequestId::number(id),
        PermissionToolCall{.tool_call_id = "call-" + std::to_string(id), .title = "Read a.txt", .kind = "read"});
}

// The product is a parameter because the no-op suppression depends on it; the other values are
// fixed and appear literally in the expected JSON.
MeetingInteractionContext context(std::optional<std::string> product = "claude-code")
{
    return MeetingInteractionContext{"meeting-1", "meeting-1-member-1", "Claude", "anthropic", std::move(product)};
}

// ordered_json keeps keys in the order they were written, so comparing the dumped text pins the
// key order as well as the values. Plain json would sort the keys and hide a change of order.
std::string wire(const auto& record)
{
    return nlohmann::ordered_json(record).dump();
}

// Collects what the broker tells its listeners. The tests read these lists straight after a broker
// call without waiting, so they rely on listeners having run before receive, submit or
// cancel_session returns.
class BrokerTest : public ::testing::Test {
protected:
    // Subscribes before the test body runs, because a listener is not told about requests that
    // arrived earlier.
    void SetUp() override
    {
        pending_sub_ = broker_.on_pending([this](PendingPermissionRequest r) {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(r));
        });
        resolution_sub_ = broker_.on_resolution([this](PermissionResolution r) {
            std::lock_guard lock(mutex_);
            resolutions_.push_back(std::move(r));
        });
    }

    // Returns a copy, so a test can index or iterate while another thread may still be adding
    // records.
    std::vector<PendingPermissionRequest> pending_seen()
    {
        std::lock_guard lock(mutex_);
        return pending_;
    }
    std::vector<PermissionResolution> resolutions()
    {
        std::lock_guard lock(mutex_);
        return resolutions_;
    }

    std::shared_ptr<logging::CapturingMainLog> log_ = std::make_shared<logging::CapturingMainLog>();
    // Declared after log_, since members are initialised in declaration order and the broker takes
    // the log in its initialiser.
    AgentInteractionBroker broker_{log_};
    AgentAnswers agents_;
    // Guards both pending_ and resolutions_.
    std::mutex mutex_;
    std::vector<PendingPermissionRequest> pending_;
    std::vector<PermissionResolution> resolutions_;
    UnsubscribeHandle pending_sub_;
    UnsubscribeHandle resolution_sub_;
};

// The context is registered between the two requests, so the first record has no meeting keys
// while the second has all five. The record already delivered for s1:7 stands for the state at its
// arrival.
TEST_F(BrokerTest, PendingRequestCarriesTheSessionContext)
{
    broker_.receive(read_request("s1", 7), agents_.responder("a"));
    broker_.register_session_context("s1", context());
    broker_.receive(read_request("s1", 8), agents_.responder("b"));

    const auto seen = pending_seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(
        wire(seen[0]),
        R"({"acpRequestId":7,"agentSessionId":"s1","toolCall":{"toolCallId":"call-7","title":"Read a.txt","kind":"read"},)"
        R"("options":[{"optionId":"allow","name":"Allow","kind":"allow_once"},{"optionId":"reject","name":"Reject","kind":"reject_once"}],)"
        R"("id":"s1:7","status":"pending"})");
    EXPECT_EQ(
        wire(seen[1]),
        R"({"acpRequestId":8,"agentSessionId":"s1","toolCall":{"toolCallId":"call-8","title":"Read a.txt","kind":"read"},)"
        R"("options":[{"optionId":"allow","name":"Allow","kind":"allow_once"},{"optionId":"reject","name":"Reject","kind":"reject_once"}],)"
        R"("meetingId":"meeting-1","meetingMemberId":"meeting-1-member-1","agentMemberName":"Claude",)"
        R"("agentProvider":"anthropic","agentProductName":"claude-code","id":"s1:8","status":"pending"})");
    // Being shown to a listener answers nothing: both requests stay pending and the agent has
    // heard neither a selection nor a cancel.
    EXPECT_EQ(broker_.pending().size(), 2u);
    EXPECT_TRUE(agents_.of("a").empty());
}

TEST_F(BrokerTest, ContextWithoutProviderAndProductGivesThreeContextKeys)
{
    broker_.register_session_context("s1", MeetingInteractionContext{"m", "mm", "Name", std::nullopt, std::nullopt});
    broker_.receive(read_request("s1", 1), agents_.responder("a"));
    const auto text = wire(pending_seen().at(0));
    // The searched text runs from the three context keys directly into "id", which proves that the
    // absent provider and product are left out rather than written as null.
    EXPECT_NE(text.find(R"("meetingId":"m","meetingMemberId":"mm","agentMemberName":"Name","id")"), std::string::npos);
}

TEST_F(BrokerTest, ValidAnswerSelectsAndReportsOnce)
{
    broker_.register_session_context("s1", context());
    broker_.receive(read_request("s1", 7), agents_.responder("a"));

    EXPECT_TRUE(broker_.submit("s1:7", "allow"));
    EXPECT_EQ(agents_.of("a"), (std::vector<std::string>{"select allow"}));
    // The resolution repeats the option's name and kind and the tool title, so a listener can
    // describe the outcome without looking up the request, which is no longer pending by then.
    ASSERT_EQ(resolutions().size(), 1u);
    EXPECT_EQ(
        wire(resolutions()[0]),
        R"({"id":"s1:7","status":"selected","meetingId":"meeting-1","meetingMemberId":"meeting-1-member-1",)"
        R"("agentMemberName":"Claude","agentProvider":"anthropic","agentProductName":"claude-code","agentSessionId":"s1",)"
        R"("selectedOptionId":"allow","selectedOptionName":"Allow","selectedOptionKind":"allow_once","toolTitle":"Read a.txt"})");

    // A second submit of a settled id returns false and leaves the agent alone, but listeners
    // still get a failed resolution. It holds just the id and the reason, with none of the
    // request's details.
    EXPECT_FALSE(broker_.submit("s1:7", "allow"));
    EXPECT_EQ(agents_.of("a").size(), 1u);
    EXPECT_EQ(wire(resolutions().back()), R"({"id":"s1:7","status":"failed","reason":"request-not-pending"})");
    EXPECT_TRUE(broker_.pending().empty());
}

TEST_F(BrokerTest, WrongOptionFailsAndLeavesTheRequestAnswerable)
{
    broker_.receive(read_request("s1", 3), agents_.responder("a"));
    // Option ids are matched with case: "ALLOW" is not "allow".
    EXPECT_FALSE(broker_.submit("s1:3", "ALLOW"));
    EXPECT_TRUE(agents_.of("a").empty());
    // Here the request still exists, so the failure can name its session and tool title, unlike a
    // failure with "request-not-pending".
    EXPECT_EQ(
        wire(resolutions().back()),
        R"({"id":"s1:3","status":"failed","agentSessionId":"s1","toolTitle":"Read a.txt","reason":"option-not-found"})");
    // The wrong option must not use up the request; the valid submit below depends on it still
    // being there.
    EXPECT_EQ(broker_.pending().size(), 1u);

    EXPECT_TRUE(broker_.submit("s1:3", "reject"));
    EXPECT_EQ(agents_.of("a"), (std::vector<std::string>{"select reject"}));
    EXPECT_EQ(resolutions().back().status, PermissionResolutionStatus::Rejected);
}

// The status follows the kind of the chosen option, not its id or name, which are the same in
// these cases. Both reject kinds give Rejected, and a kind the table's other rows do not know,
// "something_else", counts as Selected.
TEST_F(BrokerTest, OptionKindDecidesSelectedOrRejected)
{
    struct Case {
        const char* kind;
        PermissionResolutionStatus status;
    };
    const Case cases[] = {{"allow_once", PermissionResolutionStatus::Selected},
                          {"allow_always", PermissionResolutionStatus::Selected},
                          {"reject_once", PermissionResolutionStatus::Rejected},
                          {"reject_always", PermissionResolutionStatus::Rejected},
                          {"something_else", PermissionResolutionStatus::Selected}};
    std::int64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // The id is raised before use, so the first request is "s:1" and the submit below
        // addresses the same number.
        broker_.receive(request("s", AcpRequestId::number(++id), {.tool_call_id = "t"}, {{"o", "Option", c.kind}}),
                        agents_.responder("r"));
        EXPECT_TRUE(broker_.submit("s:" + std::to_string(id), "o"));
        const auto resolution = resolutions().back();
        EXPECT_EQ(resolution.status, c.status);
        EXPECT_EQ(resolution.selected_option_kind, c.kind);
        EXPECT_EQ(resolution.selected_option_name, "Option");
    }
}

// Suppression needs both the product and the title to match. Titles are compared in normalised
// form, so "  Execute   `TRUE` " counts as "execute true". The whole title has to match: "execute
// true && rm -rf x" and "execute truex" merely begin like a no-op and must be shown. The echo form
// is accepted bare, in double quotes and in single quotes.
TEST_F(BrokerTest, GrokNoOpRequestsAreCancelledWithoutAsking)
{
    struct Case {
        const char* product;
        std::optional<std::string> title;
        const char* suppressed_for;  // reason, or nullptr when shown
    };
    const Case cases[] = {
        {"grok-build", "execute true", "grok-build-no-op-true"},
        {"grok-build", "  Execute   `TRUE` ", "grok-build-no-op-true"},
        {"grok-build", "Execute\t`true`", "grok-build-no-op-true"},
        {"grok-build", "execute echo TL_SILENT_ACK", "grok-build-silent-ack-echo"},
        {"grok-build", "Execute `echo \"TL_SILENT_ACK\"`", "grok-build-silent-ack-echo"},
        {"grok-build", "execute echo 'TL_SILENT_ACK'", "grok-build-silent-ack-echo"},
        {"grok-build", "execute true && rm -rf x", nullptr},
        {"grok-build", "execute truex", nullptr},
        {"grok-build", std::nullopt, nullptr},
        {"claude-code", "execute true", nullptr},
        {"codex", "execute echo TL_SILENT_ACK", nullptr},
    };
    std::int64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.value_or("<none>") + " / " + c.product);
        // One session per product, so the context registered for one product never applies to
        // another product's requests.
        const std::string session = std::string("s-") + c.product;
        broker_.register_session_context(session, context(c.product));
        // Requests that are shown stay pending through the later cases, so each case compares with
        // the count just before it instead of with zero.
        const auto before = broker_.pending().size();
        const auto name = std::to_string(++id);
        broker_.receive(request(session, AcpRequestId::number(id), {.tool_call_id = "t", .title = c.title}),
                        agents_.responder(name));
        if (c.suppressed_for) {
            EXPECT_EQ(agents_.of(name), (std::vector<std::string>{"cancel"}));
            EXPECT_EQ(broker_.pending().size(), before);
            // The log gathers entries from the earlier cases too, so the entry is looked up by
            // message and request id, for example "s-grok-build:1" for the first case.
            const auto entry = log_->find_if([&](const auto& e) {
                return e.message == "permission:suppress" && e.meta.value("id", "") == session + ":" + name;
            });
            ASSERT_TRUE(entry.has_value());
            EXPECT_EQ(entry->level, logging::LogLevel::Warn);
            EXPECT_EQ(entry->meta,
                      (nlohmann::json{
                          {"id", session + ":" + name}, {"reason", c.suppressed_for}, {"subsystem", "permission"}}));
        } else {
            EXPECT_TRUE(agents_.of(name).empty());
            EXPECT_EQ(broker_.pending().size(), before + 1);
        }
    }
    // A suppressed request is cancelled towards the agent without a resolution, since listeners
    // were never shown it.
    EXPECT_TRUE(resolutions().empty());
}

// A session-wide choice is the broker's own option, which the agent did not offer. The broker
// therefore has to translate it into an option the agent knows and remember it for later requests
// of that session.
TEST_F(BrokerTest, WorkspaceAllowForSessionAnswersLaterReadsAtOnce)
{
    broker_.receive_workspace(read_request("s1", 1), agents_.responder("first"));
    const auto shown = pending_seen().at(0);
    ASSERT_EQ(shown.options.size(), 4u);
    EXPECT_EQ(
        wire(shown.options[2]),
        R"({"optionId":"talvaro:allow_always","name":"Allow workspace file reads for this session","kind":"allow_always"})");
    EXPECT_EQ(
        wire(shown.options[3]),
        R"({"optionId":"talvaro:reject_always","name":"Reject workspace file reads for this session","kind":"reject_always"})");

    EXPECT_TRUE(broker_.submit("s1:1", "talvaro:allow_always"));
    // The agent is told its own allow_once id, "allow", never the "talvaro:" id. The resolution,
    // in contrast, reports the kind the user picked, allow_always.
    EXPECT_EQ(agents_.of("first"), (std::vector<std::string>{"select allow"}));
    EXPECT_EQ(resolutions().back().status, PermissionResolutionStatus::Selected);
    EXPECT_EQ(resolutions().back().selected_option_kind, "allow_always");

    auto later = read_request("s1", 2);
    // Adds a path that the first read did not have: for reads the remembered choice does not
    // depend on the input.
    later.tool_call.raw_input = nlohmann::json{{"path", "/elsewhere"}};
    broker_.receive_workspace(later, agents_.responder("second"));
    EXPECT_EQ(agents_.of("second"), (std::vector<std::string>{"select allow"}));
    // An automatic answer is silent, with no new pending record and no new resolution, so both
    // counts stay at one.
    EXPECT_EQ(pending_seen().size(), 1u);
    EXPECT_EQ(resolutions().size(), 1u);

    // The choice belongs to session s1, so the same kind of read in another session must be asked.
    broker_.receive_workspace(read_request("other", 3), agents_.responder("other"));
    EXPECT_TRUE(agents_.of("other").empty());
    EXPECT_EQ(pending_seen().size(), 2u);
}

// The remembered refusal is translated in the same way, into the agent's reject_once option.
TEST_F(BrokerTest, WorkspaceRejectForSessionAnswersWithRejectOnce)
{
    broker_.receive_workspace(read_request("s1", 1), agents_.responder("first"));
    EXPECT_TRUE(broker_.submit("s1:1", "talvaro:reject_always"));
    EXPECT_EQ(agents_.of("first"), (std::vector<std::string>{"select reject"}));
    EXPECT_EQ(resolutions().back().status, PermissionResolutionStatus::Rejected);

    broker_.receive_workspace(read_request("s1", 2), agents_.responder("second"));
    EXPECT_EQ(agents_.of("second"), (std::vector<std::string>{"select reject"}));

    // With a refusal remembered but no reject option on offer, the broker cancels. It must not
    // fall back to the one option there is, which would allow the read.
    auto without_reject = read_request("s1", 3);
    without_reject.options = {{"allow", "Allow", "allow_once"}};
    broker_.receive_workspace(without_reject, agents_.responder("third"));
    EXPECT_EQ(agents_.of("third"), (std::vector<std::string>{"cancel"}));
}

// For commands the raw input is part of what is remembered, so consent to "ls" does not extend to
// "ls -la".
TEST_F(BrokerTest, WorkspaceExecuteChoiceCoversOnlyTheSameInput)
{
    auto command = [](std::int64_t id, const char* input) {
        return request(
            "s1", AcpRequestId::number(id),
            {.tool_call_id = "t", .title = "Run", .kind = "execute", .raw_input = nlohmann::json::parse(input)});
    };
    broker_.receive_workspace(command(1, R"({"command":"ls","cwd":"/w"})"), agents_.responder("1"));
    EXPECT_EQ(pending_seen().back().options[2].name, "Allow this exact command request for this session");
    broker_.submit("s1:1", "talvaro:allow_always");

    // Same input with the keys swapped. nlohmann::json keeps object keys sorted, so both parse to
    // equal values and the remembered choice applies.
    broker_.receive_workspace(command(2, R"({"cwd":"/w","command":"ls"})"), agents_.responder("2"));
    EXPECT_EQ(agents_.of("2"), (std::vector<std::string>{"select allow"}));
    broker_.receive_workspace(command(3, R"({"command":"ls -la","cwd":"/w"})"), agents_.responder("3"));
    EXPECT_TRUE(agents_.of("3").empty());
    EXPECT_EQ(pending_seen().size(), 2u);
}

// Edit and delete share the label "workspace file changes", yet the choice is remembered per kind:
// allowing edits must leave a delete to be asked. The input differs between the two edits, {"n":1}
// and {"n":2}, so it plays no part here.
TEST_F(BrokerTest, WorkspaceChoiceOnOneChangeKindDoesNotCoverAnother)
{
    auto change = [](std::int64_t id, const char* kind) {
        return request("s1", AcpRequestId::number(id),
                       {.tool_call_id = "t", .kind = kind, .raw_input = nlohmann::json{{"n", id}}});
    };
    broker_.receive_workspace(change(1, "edit"), agents_.responder("1"));
    EXPECT_EQ(pending_seen().back().options[2].name, "Allow workspace file changes for this session");
    broker_.submit("s1:1", "talvaro:allow_always");

    broker_.receive_workspace(change(2, "edit"), agents_.responder("2"));
    EXPECT_EQ(agents_.of("2"), (std::vector<std::string>{"select allow"}));
    broker_.receive_workspace(change(3, "delete"), agents_.responder("3"));
    EXPECT_TRUE(agents_.of("3").empty());
    EXPECT_EQ(pending_seen().back().options[2].name, "Allow workspace file changes for this session");
}

// The broker appends a session-wide option only for a side where the agent offers a "once" option,
// since that is what it later answers with. An agent offering just allow_always gets nothing
// appended. If it offers allow_once as well, the broker's allow option is added beside the agent's
// own.
TEST_F(BrokerTest, WorkspaceOptionsFollowWhatTheAgentOffers)
{
    struct Case {
        std::vector<PermissionOption> offered;
        std::vector<std::string> appended;
    };
    const Case cases[] = {
        {{{"a", "A", "allow_once"}}, {"talvaro:allow_always"}},
        {{{"r", "R", "reject_once"}}, {"talvaro:reject_always"}},
        {{{"aa", "AA", "allow_always"}}, {}},
        {{{"a", "A", "allow_once"}, {"aa", "AA", "allow_always"}, {"r", "R", "reject_once"}},
         {"talvaro:allow_always", "talvaro:reject_always"}},
    };
    std::int64_t id = 0;
    for (const auto& c : cases) {
        // Nothing is submitted in this loop, so no choice is remembered and each case is really
        // shown. Fresh ids keep one case from replacing another.
        broker_.receive_workspace(
            request("s1", AcpRequestId::number(++id), {.tool_call_id = "t", .kind = "fetch"}, c.offered),
            agents_.responder("x"));
        const auto shown = pending_seen().back().options;
        ASSERT_EQ(shown.size(), c.offered.size() + c.appended.size());
        // The agent's options come first and unchanged in number; the broker's follow, allow
        // before reject. With three offered, the appended ones sit at index 3 and 4.
        for (std::size_t i = 0; i < c.appended.size(); ++i)
            EXPECT_EQ(shown[c.offered.size() + i].option_id, c.appended[i]);
        if (!c.appended.empty()) {
            const std::string verb = c.appended.front() == "talvaro:allow_always" ? "Allow" : "Reject";
            EXPECT_EQ(shown[c.offered.size()].name, verb + " this exact research request for this session");
        }
    }
}

// Choosing the agent's own "once" option settles one request and leaves no memory, so the next
// read of the same session is asked again.
TEST_F(BrokerTest, WorkspaceOnceChoiceIsPassedThroughAndNotRemembered)
{
    broker_.receive_workspace(read_request("s1", 1), agents_.responder("1"));
    EXPECT_TRUE(broker_.submit("s1:1", "allow"));
    EXPECT_EQ(agents_.of("1"), (std::vector<std::string>{"select allow"}));
    broker_.receive_workspace(read_request("s1", 2), agents_.responder("2"));
    EXPECT_TRUE(agents_.of("2").empty());
}

TEST_F(BrokerTest, CancelSessionWithdrawsItsRequestsQuestionsAndChoices)
{
    // Sets up a remembered allow for reads in s1, so that the end of the test can show that
    // cancelling the session forgets it.
    broker_.receive_workspace(read_request("s1", 1), agents_.responder("chosen"));
    broker_.submit("s1:1", "talvaro:allow_always");
    // These come through plain receive, which does not apply the remembered choice; otherwise s1-a
    // and s1-b would have been answered "select allow" here.
    broker_.receive(read_request("s1", 2), agents_.responder("s1-a"));
    broker_.receive(read_request("s1", 3), agents_.responder("s1-b"));
    broker_.receive(read_request("s2", 4), agents_.responder("s2"));
    std::vector<std::string> question_answers;
    broker_.receive_agent_question(
        {"s1", "Which?", AcpRequestId::number(5), nlohmann::json::object()},
        AgentQuestionResponder([&](AgentQuestionAction, nlohmann::json) { question_answers.push_back("answer"); },
                               [&] { question_answers.push_back("cancel"); }));
    // The submit above already reported a resolution, so the cancelled ones are counted from this
    // point.
    const auto before = resolutions().size();

    broker_.cancel_session("s1");
    EXPECT_EQ(agents_.of("s1-a"), (std::vector<std::string>{"cancel"}));
    EXPECT_EQ(agents_.of("s1-b"), (std::vector<std::string>{"cancel"}));
    EXPECT_TRUE(agents_.of("s2").empty());
    EXPECT_EQ(question_answers, (std::vector<std::string>{"cancel"}));
    ASSERT_EQ(broker_.pending().size(), 1u);
    EXPECT_EQ(broker_.pending()[0].id, "s2:4");
    const auto all = resolutions();
    // Two, for the two permission requests. The question is cancelled through its own responder
    // and adds nothing to this list.
    ASSERT_EQ(all.size(), before + 2);
    for (std::size_t i = before; i < all.size(); ++i) {
        EXPECT_EQ(all[i].status, PermissionResolutionStatus::Cancelled);
        EXPECT_EQ(all[i].agent_session_id, "s1");
        EXPECT_FALSE(all[i].selected_option_id.has_value());
    }

    // Had the remembered allow survived, this read would be answered at once. It is shown instead,
    // and joins s2:4 in the pending list.
    broker_.receive_workspace(read_request("s1", 6), agents_.responder("after"));
    EXPECT_TRUE(agents_.of("after").empty());
    EXPECT_EQ(broker_.pending().size(), 2u);
}

// The number 7 and the text "7" are different ACP ids but give the same key, "s1:7". The newer
// request takes the place, and the older agent call gets a cancel so that it is not left waiting.
// No resolution is reported for the replaced one.
TEST_F(BrokerTest, ReplacedRequestIsAnsweredCancelledNotDropped)
{
    broker_.receive(read_request("s1", 7), agents_.responder("number"));
    broker_.receive(request("s1", AcpRequestId::text("7"), {.tool_call_id = "t"}), agents_.responder("text"));
    EXPECT_EQ(agents_.of("number"), (std::vector<std::string>{"cancel"}));
    EXPECT_TRUE(resolutions().empty());
    ASSERT_EQ(broker_.pending().size(), 1u);
    EXPECT_TRUE(broker_.pending()[0].acp_request_id.is_text());
    // The key now leads to the replacement: its responder gets the selection, while the first one
    // keeps its single cancel.
    EXPECT_TRUE(broker_.submit("s1:7", "allow"));
    EXPECT_EQ(agents_.of("text"), (std::vector<std::string>{"select allow"}));
    EXPECT_EQ(agents_.of("number").size(), 1u);
}

// Subscribing does not replay earlier requests. A listener that starts late has to read pending()
// to learn of them.
TEST_F(BrokerTest, LateListenerIsNotToldButPendingListsTheRequest)
{
    broker_.receive(read_request("s1", 1), agents_.responder("a"));
    int late = 0;
    auto sub = broker_.on_pending([&](PendingPermissionRequest) { ++late; });
    EXPECT_EQ(late, 0);
    EXPECT_EQ(broker_.pending().size(), 1u);
}

TEST_F(BrokerTest, UnsubscribeStopsOnlyThatListener)
{
    int a = 0;
    int b = 0;
    auto sub_a = broker_.on_pending([&](PendingPermissionRequest) { ++a; });
    auto sub_b = broker_.on_pending([&](PendingPermissionRequest) { ++b; });
    broker_.receive(read_request("s1", 1), agents_.responder("1"));
    // The handle is called twice on purpose: the second call must do nothing, and in particular
    // not remove sub_b or the fixture's listener.
    sub_a();
    sub_a();
    broker_.receive(read_request("s1", 2), agents_.responder("2"));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(pending_seen().size(), 2u);

    resolution_sub_();
    broker_.submit("s1:1", "allow");
    EXPECT_TRUE(resolutions().empty());
}

// Pending and resolution listeners draw from one counter: the first takes 1, the resolution
// listener takes 2, and so the next pending listener gets 3. Registering the same function object
// again still yields a new id.
TEST(BrokerListenerIds, StartAtOneAndShareOneCounter)
{
    AgentInteractionBroker broker{std::make_shared<logging::CapturingMainLog>()};
    auto noop = std::make_shared<const std::function<void(PendingPermissionRequest)>>([](PendingPermissionRequest) {});
    EXPECT_EQ(broker.add_pending_listener(noop), 1u);
    auto resolution = broker.on_resolution([](PermissionResolution) {});
    EXPECT_EQ(broker.add_pending_listener(noop), 3u);
}

// The listener submits while receive is still running, and the responder asks for pending() while
// submit is running. If the broker held a non-recursive lock during these callbacks, the test
// would hang or fail here.
TEST_F(BrokerTest, ListenersAndRespondersMayCallBackIntoTheBroker)
{
    auto sub =
        broker_.on_pending([this](PendingPermissionRequest r) { broker_.submit(r.id, r.options.front().option_id); });
    PermissionResponder responder([this](std::string) { static_cast<void>(broker_.pending()); }, [] {});
    broker_.receive(read_request("s1", 1), responder);
    EXPECT_TRUE(broker_.pending().empty());
    EXPECT_EQ(resolutions().back().status, PermissionResolutionStatus::Selected);
}

// Questions get the three meeting keys only; provider and product are left out even though the
// registered context has both.
TEST_F(BrokerTest, QuestionsCarryTheMeetingContextWithoutProviderOrProduct)
{
    std::vector<PendingAgentQuestion> questions;
    std::vector<std::string> ends;
    std::vector<std::string> answers;
    auto q_sub = broker_.questions().on_pending([&](PendingAgentQuestion q) { questions.push_back(std::move(q)); });
    auto r_sub = broker_.questions().on_resolution([&](AgentQuestionResolution r) { ends.push_back(r.id); });
    broker_.register_session_context("s1", context());
    broker_.receive_agent_question(
        {"s1", "Pick", AcpRequestId::number(7), nlohmann::json{{"type", "object"}}},
        AgentQuestionResponder(
            [&](AgentQuestionAction a, nlohmann::json c) { answers.push_back(std::string(to_wire(a)) + c.dump()); },
            [&] { answers.push_back("cancel"); }));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(wire(questions[0]),
              R"({"id":"s1:7","agentSessionId":"s1","message":"Pick","requestedSchema":{"type":"object"},)"
              R"("meetingId":"meeting-1","meetingMemberId":"meeting-1-member-1","agentMemberName":"Claude"})");
    EXPECT_EQ(broker_.pending_agent_questions().size(), 1u);
    EXPECT_TRUE(broker_.answer_agent_question("s1:7", AgentQuestionAction::Accept, {{"x", 1}}));
    // As with permissions, a second answer is refused. The agent gets no second reply, and
    // listeners see the id once.
    EXPECT_FALSE(broker_.answer_agent_question("s1:7", AgentQuestionAction::Accept, {{"x", 1}}));
    EXPECT_EQ(answers, (std::vector<std::string>{R"(accept{"x":1})"}));
    EXPECT_EQ(ends, (std::vector<std::string>{"s1:7"}));
}

// Both services are copies of the broker, yet they see and answer a request received by the
// original. Copies must therefore share state rather than duplicate it.
TEST(BrokerServices, CommandLayerReachesTheSharedState)
{
    AgentInteractionBroker broker{std::make_shared<logging::CapturingMainLog>()};
    std::shared_ptr<PermissionRequestService> permissions = std::make_shared<AgentInteractionBroker>(broker);
    std::shared_ptr<AgentQuestionService> questions = std::make_shared<AgentInteractionBroker>(broker);
    AgentAnswers agents;
    broker.receive(read_request("s", 1), agents.responder("a"));
    ASSERT_EQ(permissions->pending_permissions().size(), 1u);
    EXPECT_FALSE(permissions->respond_to_permission("s:1", "nope"));
    EXPECT_TRUE(permissions->respond_to_permission("s:1", "allow"));
    EXPECT_EQ(agents.of("a"), (std::vector<std::string>{"select allow"}));
    EXPECT_TRUE(questions->pending_agent_questions().empty());
}

// Many requests of several sessions, answered from several threads: each request has one valid
// answerer while the other threads send wrong options and late duplicates at it. Every request
// is answered exactly once, and a valid answer is never refused because a wrong one was being
// looked at.
TEST_F(BrokerTest, ConcurrentAnswersApplyExactlyOnce)
{
    constexpr int kRequests = 300;
    constexpr int kAnswerers = 4;
    // Sized once up front, because atomics can be neither copied nor moved and the vector could
    // not grow. The flags start out false.
    std::vector<std::atomic<bool>> arrived(kRequests);
    // Turns an id such as "s3:8" into index 8. The flag releases the answering threads, so the
    // broker must have the request ready to be answered before it calls this listener; otherwise a
    // valid submit could be refused.
    auto arrivals = broker_.on_pending([&](PendingPermissionRequest r) {
        arrived[static_cast<std::size_t>(std::stoi(r.id.substr(r.id.find(':') + 1)))] = true;
    });
    // Has to build the same ids as the producer below: request 7 belongs to session 7 % 5, giving
    // "s2:7".
    auto id_of = [](int i) { return "s" + std::to_string(i % 5) + ":" + std::to_string(i); };

    std::jthread producer([&] {
        for (int i = 0; i < kRequests; ++i)
            broker_.receive(read_request("s" + std::to_string(i % 5), i), agents_.responder(std::to_string(i)));
    });
    std::atomic<int> refused = 0;
    std::vector<std::jthread> answerers;
    for (int t = 0; t < kAnswerers; ++t) {
        // `t` is captured by value because the loop variable changes while the threads run.
        answerers.emplace_back([&, t] {
            for (int i = 0; i < kRequests; ++i) {
                while (!arrived[static_cast<std::size_t>(i)])
                    std::this_thread::yield();
                // Each request has one owner: request 6 belongs to thread 6 % 4 = 2. Only the
                // owner sends a valid option, so a refusal of its first submit means that a wrong
                // answer got in the way.
                if (i % kAnswerers == t) {
                    if (!broker_.submit(id_of(i), i % 2 ? "allow" : "reject"))
                        ++refused;
                    // The owner's submit has returned, so the request is settled and this repeat
                    // must fail.
                    EXPECT_FALSE(broker_.submit(id_of(i), "allow"));
                } else {
                    // These land before, during or after the valid answer. The result is ignored
                    // because each of them fails, whether for the option or for a request no
                    // longer pending.
                    for (int k = 0; k < 3; ++k)
                        broker_.submit(id_of(i), "wrong-" + std::to_string(t));
                }
            }
        });
    }
    producer.join();
    // Destroying a jthread joins it, so after this line no thread touches the counters or logs
    // checked below.
    answerers.clear();

    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(agents_.total(), static_cast<std::size_t>(kRequests));
    for (int i = 0; i < kRequests; ++i)
        EXPECT_EQ(agents_.of(std::to_string(i)).size(), 1u) << i;
    EXPECT_TRUE(broker_.pending().empty());
    const auto all = resolutions();
    // Wrong and repeated submits also report resolutions, with status Failed and in varying
    // number, so the others are counted: one per request.
    EXPECT_EQ(
        std::count_if(all.begin(), all.end(), [](auto& r) { return r.status != PermissionResolutionStatus::Failed; }),
        kRequests);
}

// Cancel, allow and reject race for the same request. Which one wins is open; the agent must hear
// exactly one of them.
TEST_F(BrokerTest, ConcurrentCancelAndSubmitAnswerEachRequestOnce)
{
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        const auto session = "r" + std::to_string(round);
        broker_.receive(read_request(session, 1), agents_.responder(session));
        // The three threads are joined at the end of the round, before `session`, which they
        // capture by reference, is destroyed.
        std::jthread cancel([&] { broker_.cancel_session(session); });
        std::jthread answer([&] { broker_.submit(session + ":1", "allow"); });
        std::jthread other([&] { broker_.submit(session + ":1", "reject"); });
    }
    for (int round = 0; round < kRounds; ++round)
        EXPECT_EQ(agents_.of("r" + std::to_string(round)).size(), 1u);
}

TEST(NormalizedToolTitle, FoldsWhiteSpaceDropsBackticksAndLowersAscii)
{
    struct Case {
        std::string_view title;
        std::string_view normalized;
    };
    // The no-break space, ideographic space and line separator count as white space, while the
    // zero-width space (E2 80 8B) does not. Bytes that are not valid UTF-8 are kept as they are,
    // including a lone 0x85. Some literals are split before "b" because b is a hex digit and would
    // otherwise be read as part of the escape.
    constexpr Case kCases[] = {
        {"Execute  `echo`\u00a0tl_silent_ack", "execute echo tl_silent_ack"},
        {"\u3000Execute True\u2028", "execute true"},
        {"execute \xFF true", "execute \xFF true"},
        {"a\x85"
         "b",
         "a\x85"
         "b"},
        {"a \xE2\x80", "a \xE2\x80"},
        {"\xC2 true", "\xC2 true"},  // a lead byte without its continuation is no space
        {"a\xE2\x80\x8B"
         "b",
         "a\xE2\x80\x8B"
         "b"},
        {"", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(normalized_tool_title(c.title), c.normalized);
    }
}

}  // namespace
}  // namespace talvaro::agent_client::broker_interaction_test
