#include "agent_client/agent_stream.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace talvaro::agent_client {
namespace {

using Ints = std::vector<int>;

TEST(AgentStreamOverBatches, YieldsEveryItemInOrderAcrossBatchesThenEnds)
{
    auto [sender, receiver] = core::unbounded_channel<Ints>();
    for (const auto& batch : {Ints{1, 2}, Ints{}, Ints{3}})
        ASSERT_TRUE(sender.send(Ints(batch)).has_value());
    auto stream = AgentStream<int>::from_batch_receiver(std::move(receiver));
    {
        auto gone = std::move(sender);
    }
    Ints seen;
    while (auto item = stream.next())
        seen.push_back(*item);
    EXPECT_EQ(seen, (Ints{1, 2, 3}));
    EXPECT_TRUE(stream.ended());
}

TEST(AgentStreamOverBatches, HandsOnTheRestOfABatchAndThenWholeOnes)
{
    auto [sender, receiver] = core::unbounded_channel<Ints>();
    ASSERT_TRUE(sender.send(Ints{1, 2, 3}).has_value());
    ASSERT_TRUE(sender.send(Ints{4, 5}).has_value());
    auto stream = AgentStream<int>::from_batch_receiver(std::move(receiver));

    EXPECT_EQ(stream.next(), std::optional<int>(1));
    Ints out;
    ASSERT_TRUE(stream.next_batch(out));
    EXPECT_EQ(out, (Ints{2, 3}));
    ASSERT_TRUE(stream.next_batch(out));
    EXPECT_EQ(out, (Ints{2, 3, 4, 5})) << "appended, not replaced";

    {
        auto gone = std::move(sender);
    }
    out.clear();
    EXPECT_FALSE(stream.next_batch(out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(stream.ended());
}

TEST(AgentStreamOverBatches, DroppingTheStreamTellsTheSender)
{
    auto [sender, receiver] = core::unbounded_channel<Ints>();
    {
        auto stream = AgentStream<int>::from_batch_receiver(std::move(receiver));
        ASSERT_TRUE(sender.send(Ints{1}).has_value());
    }
    EXPECT_TRUE(sender.is_closed());
    EXPECT_FALSE(sender.send(Ints{2}).has_value());
}

TEST(AgentStream, ASourceOfSingleItemsGivesOneItemPerBatch)
{
    int next = 0;
    auto stream = AgentStream<int>::from_function([&]() -> std::optional<int> {
        if (next == 2)
            return std::nullopt;
        return next++;
    });
    Ints out;
    ASSERT_TRUE(stream.next_batch(out));
    EXPECT_EQ(out, (Ints{0}));
    ASSERT_TRUE(stream.next_batch(out));
    EXPECT_EQ(out, (Ints{0, 1}));
    EXPECT_FALSE(stream.next_batch(out));
    EXPECT_TRUE(stream.ended());
}

}  // namespace
}  // namespace talvaro::agent_client
