/*
 * Helpers around a running operation's streams and outcome. Two of them wait for an outcome, one
 * by blocking and one by a continuation that registers itself again until the outcome is there or
 * the publisher is gone. observe_reply derives an outcome from a bare reply stream by passing its
 * items through a task. cancel_when_abandoned wraps the reply and activity streams around one
 * shared object, whose destructor starts the callback if neither stream was read to its end.
 */
#include "agent_client/agent_operation.hpp"

#include "agent_client/detail/spawn_task.hpp"

#include <atomic>
#include <memory>
#include <vector>

namespace talvaro::agent_client {

// Blocks until the outcome is present. If the wait gives no value, the caller gets a StreamFailure
// of local origin, so an outcome that never came is not taken for the agent's answer.
OperationResult operation_outcome(OperationOutcome outcome, std::stop_token stop)
{
    auto value = outcome.wait_for([](const OutcomeValue& v) { return v.has_value(); }, std::move(stop));
    if (!value)
        return std::unexpected(
            AgentClientError::local(AgentClientErrorCode::StreamFailure, std::string(kOutcomeUnavailableMessage)));
    // The outer dereference opens what wait_for returned, the inner one the OutcomeValue, which
    // the predicate has shown to be present.
    return std::move(**value);
}

// `then` also runs when the publisher is gone without an outcome. It is told nothing about which
// case it was, so it has to read the outcome itself.
void when_outcome_known(OperationOutcome outcome, std::move_only_function<void()> then)
{
    // A copy to register on: `outcome` itself moves into the continuation.
    const OperationOutcome watched = outcome;
    watched.when_changed([outcome = std::move(outcome), then = std::move(then)]() mutable {
        // A change that is not the outcome yet waits for the next one.
        if (!outcome.is_closed() && !outcome.borrow_and_update().has_value())
            when_outcome_known(std::move(outcome), std::move(then));
        else
            then();
    });
}

ReplyOperation observe_reply(ReplyStream source, const std::weak_ptr<core::TaskRunner>& runner)
{
    // Room for one item holds the task back to its consumer's pace: it reads no further while a
    // send is waiting.
    auto [items_tx, items_rx] = core::channel<ReplyItem>(1);
    auto [outcome_tx, outcome_rx] = core::watch<OutcomeValue>(std::nullopt);

    struct Task {
        ReplyStream source;
        core::Sender<ReplyItem> items;
        OutcomePublisher outcome;
    };
    auto task = std::make_shared<Task>(Task{std::move(source), std::move(items_tx), std::move(outcome_tx)});
    core::discard(detail::spawn_task(runner, "acp-observe", [task](std::stop_token stop) {
        // An error item does not end the loop, and a later one replaces it: after error A, a chunk
        // and error B, the outcome is B.
        std::optional<AgentClientError> last_error;
        while (!task->items.is_closed() && !stop.stop_requested()) {
            auto item = task->source.next();
            if (!item)
                break;
            // The error is copied before the send below moves the item away.
            if (!item->has_value())
                last_error = item->error();
            if (!task->items.send(std::move(*item), stop))
                break;
        }
        task->outcome.send(last_error ? OutcomeValue(std::unexpected(std::move(*last_error)))
                                      : OutcomeValue(OperationResult{}));
        // Lets go of the source right after the outcome is sent, rather than whenever the last
        // copy of the closure is destroyed.
        task->source = ReplyStream();
    }));
    // A runner that refused the task dropped it: the outcome then reads as unavailable.
    return ReplyOperation{ReplyStream::from_receiver(std::move(items_rx)), std::move(outcome_rx), {}};
}

namespace {

// Shared by the two wrappers; its end is the moment the last consumer let go.
class Consumers {
public:
    Consumers(std::function<void()> on_abandoned, std::weak_ptr<core::TaskRunner> runner)
        : on_abandoned_(std::move(on_abandoned)), runner_(std::move(runner))
    {
    }
    Consumers(const Consumers&) = delete;
    Consumers& operator=(const Consumers&) = delete;
    // Either stream reaching its end is enough to suppress the callback: a reply read to the end
    // with the activity dropped halfway does not run it, while both dropped halfway run it once.
    // It runs on a task, so the thread that drops the last stream does not wait for it.
    ~Consumers()
    {
        if (finished_.load(std::memory_order_acquire) || !on_abandoned_)
            return;
        // A refused task drops the callback unrun: the runner's owner is shutting down.
        core::discard(detail::spawn_task(runner_, "acp-abandoned",
                                         [callback = std::move(on_abandoned_)](std::stop_token) { callback(); }));
    }

    // Release here pairs with the acquire in the destructor. Both wrappers may call this, in any
    // order and more than once.
    void finish() noexcept { finished_.store(true, std::memory_order_release); }

private:
    std::function<void()> on_abandoned_;
    std::weak_ptr<core::TaskRunner> runner_;
    std::atomic<bool> finished_{false};
};

// The inner stream read through, batches whole; its end counts as one consumer finished.
template <class T>
AgentStream<T> wrap_consumer_stream(AgentStream<T> inner, std::shared_ptr<Consumers> consumers)
{
    struct ConsumerSource final : AgentStream<T>::Source {
        ConsumerSource(AgentStream<T> s, std::shared_ptr<Consumers> c) : inner(std::move(s)), consumers(std::move(c)) {}
        std::optional<T> next() override
        {
            auto item = inner.next();
            read(item.has_value());
            return item;
        }
        bool next_batch(std::vector<T>& out) override { return read(inner.next_batch(out)); }
        StreamPoll poll_batch(std::vector<T>& out) override
        {
            const auto polled = inner.poll_batch(out);
            // Empty means only that nothing is at hand yet, so just Ended counts as the end.
            read(polled != StreamPoll::Ended);
            return polled;
        }
        bool select_ready() const override { return inner.select_ready(); }
        void select_attach(core::detail::Notifier& notifier) override { inner.select_attach(notifier); }
        void select_detach(core::detail::Notifier& notifier) override { inner.select_detach(notifier); }
        // Passes on whether a read gave anything; its end counts the consumer finished.
        bool read(bool more)
        {
            if (!more && consumers)
                consumers->finish();
            return more;
        }
        AgentStream<T> inner;
        std::shared_ptr<Consumers> consumers;
    };
    return AgentStream<T>(std::make_unique<ConsumerSource>(std::move(inner), std::move(consumers)));
}

}  // namespace

std::pair<ReplyStream, ActivityStream> cancel_when_abandoned(ReplyStream reply, ActivityStream activity,
                                                             std::function<void()> on_abandoned,
                                                             std::weak_ptr<core::TaskRunner> runner)
{
    // After the return only the two wrappers hold this object, so dropping one stream alone does
    // not trigger the callback.
    auto consumers = std::make_shared<Consumers>(std::move(on_abandoned), std::move(runner));
    return {wrap_consumer_stream(std::move(reply), consumers), wrap_consumer_stream(std::move(activity), consumers)};
}

}  // namespace talvaro::agent_client
