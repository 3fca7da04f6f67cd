/*
 * Checks the table that pairs outgoing requests with their answers. A call to request() gives both
 * the message to send and a pending handle; the outcome then reaches that handle through resolve()
 * for a provider's answer, fail() for a local failure, or withdraw(). Dropping the handle takes
 * the entry out of the table, so tests that need a request to stay open keep its handle in a
 * local.
 */
#include "agent_client/acp/detail/acp_pending_requests.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace talvaro::agent_client {
namespace {

using namespace std::chrono_literals;

void resolve(AcpPendingRequests& table, std::string_view text)
{
    const auto value = nlohmann::json::parse(text);
    table.resolve(read_rpc_message(value).value());
}

std::optional<RequestOutcome> outcome_now(PendingRequest& pending)
{
    // The short deadline turns "no answer yet" into an empty optional, where result() would have
    // to wait for an outcome.
    return pending.result_until(std::chrono::steady_clock::now() + 5ms);
}

TEST(PendingRequests, CountIdsFromOneAndBuildTheRequest)
{
    auto table = AcpPendingRequests::create();
    auto first = table->request("initialize", {{"protocolVersion", 1}});
    auto second = table->request("session/new", nlohmann::json::object());
    EXPECT_EQ(first.pending.id(), 1u);
    EXPECT_EQ(second.pending.id(), 2u);
    EXPECT_EQ(core::dump_compact(first.request),
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":1}})");
    table->fail("gone");
    // The failure ends requests 1 and 2 but does not reset the counter, so the next id is 3.
    EXPECT_EQ(table->request("x", nullptr).pending.id(), 3u);
}

TEST(PendingRequests, ResolveMatchesOnlyNumericIdsOfWaitingRequests)
{
    auto table = AcpPendingRequests::create();
    auto one = table->request("a", nullptr);
    auto two = table->request("b", nullptr);
    auto three = table->request("c", nullptr);

    // Neither the text "2" nor the float 2.0 counts as id 2. Both carry a result that would be
    // noticed if it reached the second request.
    resolve(*table, R"({"id":"2","result":{"wrong":true}})");
    resolve(*table, R"({"id":2.0,"result":{"wrong":true}})");
    EXPECT_FALSE(outcome_now(two.pending));

    resolve(*table, R"({"id":2,"result":null})");
    auto got = outcome_now(two.pending);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->result.value(), nullptr);
    EXPECT_EQ(got->origin, kOriginProviderResponse);

    // With both members present the error wins and the result is dropped.
    resolve(*table, R"({"id":3,"result":{"ok":1},"error":{"code":-32603,"message":"both"}})");
    got = outcome_now(three.pending);
    ASSERT_TRUE(got);
    ASSERT_FALSE(got->result);
    EXPECT_EQ(got->result.error().message, "both");
    EXPECT_FALSE(outcome_now(one.pending));
    // Only the first request is left. Running out of time in outcome_now did not remove it.
    EXPECT_EQ(table->size(), 1u);
}

TEST(PendingRequests, FailReachesEveryWaiterAsLocalFailure)
{
    auto table = AcpPendingRequests::create();
    auto one = table->request("a", nullptr);
    auto two = table->request("b", nullptr);
    table->fail("claude-code/acp exited: boom");
    for (auto* pending : {&one.pending, &two.pending}) {
        auto got = pending->result();
        ASSERT_FALSE(got.result);
        EXPECT_EQ(got.result.error(), (RpcError{-32000, "claude-code/acp exited: boom", std::nullopt}));
        EXPECT_EQ(got.origin, kOriginLocalFailure);
        EXPECT_EQ(got.failure_origin(), FailureOrigin::Local);
    }
    EXPECT_EQ(table->size(), 0u);
}

TEST(PendingRequests, AbandonedRequestLeavesTheTable)
{
    auto table = AcpPendingRequests::create();
    {
        auto abandoned = table->request("a", nullptr);
        EXPECT_EQ(table->size(), 1u);
    }
    EXPECT_EQ(table->size(), 0u);
    resolve(*table, R"({"id":1,"result":{}})");  // answered after the caller left: ignored
    auto kept = table->request("b", nullptr);
    auto moved = std::move(kept.pending);
    // Moving the handle carries the entry along without withdrawing it, so the count stays at 1.
    EXPECT_EQ(table->size(), 1u);
}

TEST(PendingRequests, ChannelClosedWithoutOutcomeReadsAsCancelled)
{
    auto table = AcpPendingRequests::create();
    auto request = table->request("a", nullptr);
    // Removes the entry while the handle lives on, so no outcome can arrive any more. The code is
    // -32000 as after fail(), and it is the origin that tells the two apart.
    table->withdraw(request.pending.id());
    auto got = request.pending.result();
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error().message, "ACP request was cancelled");
    EXPECT_EQ(got.result.error().code, -32000);
    EXPECT_EQ(got.origin, kOriginLocalChannelClosed);
}

TEST(PendingRequests, ConcurrentRequestsGetDistinctIds)
{
    auto table = AcpPendingRequests::create();
    std::vector<std::uint64_t> ids(8 * 100);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread writes its own slots of the presized vector, so no lock is needed:
            // thread 2 at i = 5 writes ids[205]. The handle is a temporary, so entries also leave
            // the table while other threads add theirs.
            for (int i = 0; i < 100; ++i)
                ids[t * 100 + i] = table->request("m", nullptr).pending.id();
        });
    // Destroying a jthread joins it, so the ids are complete before they are sorted.
    threads.clear();
    std::sort(ids.begin(), ids.end());
    // Sorted, the ids must be exactly 1 to 800, which rules out both duplicates and gaps.
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], i + 1);
}

}  // namespace
}  // namespace talvaro::agent_client
