/*
 * Sends many messages from several threads to a few shared sessions and treats each delivery in
 * one of four randomly chosen ways, from reading it fully to dropping it at once. The senders
 * record what they read and every outcome, and the checks start only after all of them have been
 * joined. These require that no session ran two deliveries at once, that no prompt reached an
 * agent twice, that fully read replies are complete and that every outcome is settled. A prompt
 * whose consumer let go early may be missing from the agents' lists.
 */
#include "discussion/default_discussion_service.hpp"
#include "discussion/tests/delivery_fixture.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace talvaro::discussion::delivery_stress_tests {
namespace {

using namespace test_fixture;
using agent_client::OperationOutcome;
using testing::ScriptedReply;

constexpr int kSessions = 4;
constexpr int kSenders = 4;
// Four senders with 15 messages each make 60 deliveries over four sessions, so senders regularly
// meet in the same line.
constexpr int kMessagesPerSender = 15;

// What a sender does with one delivery.
enum class Consumer { ReadToEnd, DropBothMidReply, DropReplyThenActivity, DropWhileQueued };

// Prompts ending in "!hold" send one chunk and then wait for an interrupt; they are only ever
// given to consumers that drop their streams.
ScriptedReply stress_reply(const std::string& prompt)
{
    // One generator per thread, so replies built on different threads share no random state.
    thread_local std::minstd_rand random(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    const auto delay = [&] { return std::chrono::milliseconds(random() % 3); };
    ScriptedReply reply;
    // Prompt "p0-3" is answered with the chunks "reply to " and "p0-3", each after 0 to 2 ms.
    reply.steps = {testing::chunk_step("reply to ", delay()), testing::chunk_step(prompt, delay())};
    if (prompt.ends_with("!hold")) {
        reply.hold_until_interrupt = true;
        reply.after_interrupt = {"left", "over"};
    }
    return reply;
}

class DeliveryStressTest : public DeliveryTest {};

TEST_F(DeliveryStressTest, ManyDeliveriesToSeveralSessionsWithRandomDropsLoseAndRepeatNothing)
{
    std::vector<std::shared_ptr<testing::ScriptedAgentClient>> agents;
    for (int s = 0; s < kSessions; ++s) {
        agents.push_back(add_agent("s" + std::to_string(s)));
        agents.back()->set_fallback(stress_reply);
    }

    // Guards the three containers below while the senders run; the failure count is atomic and
    // needs no lock.
    std::mutex results_mutex;
    std::set<std::string> read_to_end;  // prompts whose consumer read the whole reply
    std::map<std::string, std::vector<std::string>> replies;
    std::vector<OperationOutcome> outcomes;
    std::atomic<int> failures{0};

    auto sender = [&](int index) {
        // Seeded from the sender's index, so its choices come from the same sequence on every run,
        // while the timing between threads still varies.
        std::minstd_rand random(static_cast<unsigned>(index) * 7919u + 1u);
        for (int i = 0; i < kMessagesPerSender; ++i) {
            const int session = static_cast<int>(random() % kSessions);
            // The divisor has to match the number of Consumer values, or some would never be drawn
            // or an undefined one would be.
            const auto consumer = static_cast<Consumer>(random() % 4);
            const bool host = random() % 2 == 0;
            const bool hold = consumer == Consumer::DropBothMidReply || consumer == Consumer::DropReplyThenActivity;
            // Sender and message number make each prompt unique, as in "p2-7" or "p2-7!hold"; the
            // counts at the end rely on that.
            const std::string prompt = "p" + std::to_string(index) + "-" + std::to_string(i) + (hold ? "!hold" : "");
            const auto m = member("m" + std::to_string(session), "s" + std::to_string(session));

            // Points into whichever optional is filled below, so the cases can read either kind of
            // delivery. It dangles once drop_all has run.
            ReplyReceiver* reply = nullptr;
            std::optional<HostMessageDelivery> host_delivery;
            std::optional<DeliveryOperation> operation;
            if (host) {
                auto sent = service->send_host_message(m, prompt);
                if (!sent) {
                    ++failures;
                    continue;
                }
                host_delivery.emplace(std::move(*sent));
                reply = &host_delivery->reply;
            } else {
                auto sent = service->send_message_operation(m, prompt);
                if (!sent) {
                    ++failures;
                    continue;
                }
                operation.emplace(std::move(*sent));
                reply = &operation->reply;
            }
            {
                std::lock_guard lock(results_mutex);
                // Copied before anything is dropped, so abandoned deliveries are checked for an
                // outcome too.
                outcomes.push_back(host ? host_delivery->outcome : operation->outcome);
            }
            auto drop_all = [&] {
                host_delivery.reset();
                operation.reset();
            };
            switch (consumer) {
            case Consumer::ReadToEnd: {
                auto items = read_all(*reply);
                // Locked only after the reply has been read, so a slow reply does not hold up the
                // other senders.
                std::lock_guard lock(results_mutex);
                read_to_end.insert(prompt);
                replies[prompt] = std::move(items);
                break;
            }
            case Consumer::DropBothMidReply:
                if (!reply->recv().has_value())
                    ++failures;
                drop_all();
                break;
            case Consumer::DropReplyThenActivity:
                if (!reply->recv().has_value())
                    ++failures;
                if (host_delivery) {
                    {
                        auto gone = std::move(host_delivery->reply);
                    }
                    // For up to 2 ms only the activity stream is left, which tests the gap between
                    // the two drops.
                    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 3));
                } else {
                    {
                        auto gone = std::move(operation->reply);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 3));
                }
                drop_all();
                break;
            // Only a host message can still be waiting here; the other call returns once its turn
            // has come.
            case Consumer::DropWhileQueued: drop_all(); break;
            }
        }
    };
    {
        // The threads join when this vector is destroyed at the end of the block, which is why the
        // results can be read without the lock afterwards.
        std::vector<std::jthread> senders;
        for (int i = 0; i < kSenders; ++i)
            senders.emplace_back(sender, i);
    }

    EXPECT_EQ(failures.load(), 0);
    for (auto& outcome : outcomes)
        EXPECT_TRUE(outcome.wait_for([](const auto& v) { return v.has_value(); }, kMustHappen).has_value());

    // A multiset, because a plain set would hide a prompt delivered twice.
    std::multiset<std::string> delivered;
    for (auto& agent : agents) {
        EXPECT_EQ(agent->max_running(), 1u) << "two deliveries ran at once in one session";
        for (auto& prompt : agent->prompts())
            delivered.insert(prompt);
    }
    for (const auto& prompt : delivered)
        EXPECT_EQ(delivered.count(prompt), 1u) << prompt << " was delivered twice";
    for (const auto& prompt : read_to_end) {
        EXPECT_EQ(delivered.count(prompt), 1u) << prompt << " was lost";
        // The empty third item is the closing chunk, so a reply cut short would not match.
        EXPECT_EQ(replies[prompt], (std::vector<std::string>{"reply to ", prompt, ""})) << prompt;
    }
    for (int s = 0; s < kSessions; ++s)
        EXPECT_TRUE(test_support::eventually([&] { return !service->queue().has_line("s" + std::to_string(s)); }));
}

}  // namespace
}  // namespace talvaro::discussion::delivery_stress_tests
