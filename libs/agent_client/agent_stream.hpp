#pragma once

// An owned, pull-driven stream of items, movable between threads. The end of a stream is its
// source's destruction: dropping a stream tells whoever feeds it that nobody reads any more.

#include "core/channel.hpp"

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace talvaro::agent_client {

template <class T>
class AgentStream {
public:
    class Source {
    public:
        virtual ~Source() = default;
        // Blocks until the next item; nullopt once the stream has ended (and for ever after).
        virtual std::optional<T> next() = 0;
        // Blocks until the next item, then appends it and every further item already there to
        // `out`; false, appending nothing, once the stream has ended. A source that receives its
        // items in batches hands them on whole.
        virtual bool next_batch(std::vector<T>& out)
        {
            auto item = next();
            if (!item)
                return false;
            out.push_back(std::move(*item));
            return true;
        }
    };

    // An empty stream that has already ended.
    AgentStream() = default;
    explicit AgentStream(std::unique_ptr<Source> source) : source_(std::move(source)) {}

    template <class F>
    requires std::is_invocable_r_v<std::optional<T>, F&> static AgentStream from_function(F next)
    {
        struct FunctionSource final : Source {
            explicit FunctionSource(F f) : f(std::move(f)) {}
            std::optional<T> next() override { return f(); }
            F f;
        };
        return AgentStream(std::make_unique<FunctionSource>(std::move(next)));
    }

    // Reads a channel until every sender is gone and the channel is drained.
    static AgentStream from_receiver(core::Receiver<T> receiver)
    {
        struct ReceiverSource final : Source {
            explicit ReceiverSource(core::Receiver<T> r) : receiver(std::move(r)) {}
            std::optional<T> next() override { return receiver.recv(); }
            bool next_batch(std::vector<T>& out) override { return receiver.recv_batch(out).has_value(); }
            core::Receiver<T> receiver;
        };
        return AgentStream(std::make_unique<ReceiverSource>(std::move(receiver)));
    }

    // Reads a channel of batches; next() drains the batch at hand before it receives another.
    static AgentStream from_batch_receiver(core::Receiver<std::vector<T>> receiver)
    {
        struct BatchReceiverSource final : Source {
            explicit BatchReceiverSource(core::Receiver<std::vector<T>> r) : receiver(std::move(r)) {}
            std::optional<T> next() override
            {
                if (!refill())
                    return std::nullopt;
                return std::optional<T>(std::move(batch[taken++]));
            }
            bool next_batch(std::vector<T>& out) override
            {
                if (!refill())
                    return false;
                if (out.empty() && taken == 0) {
                    out.swap(batch);
                } else {
                    out.insert(out.end(), std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(taken)),
                               std::make_move_iterator(batch.end()));
                }
                batch.clear();
                taken = 0;
                return true;
            }
            // False once the channel has ended and the batch at hand is drained.
            bool refill()
            {
                while (taken == batch.size()) {
                    auto more = receiver.recv();
                    if (!more)
                        return false;
                    batch = std::move(*more);
                    taken = 0;
                }
                return true;
            }
            core::Receiver<std::vector<T>> receiver;
            std::vector<T> batch;
            std::size_t taken = 0;
        };
        return AgentStream(std::make_unique<BatchReceiverSource>(std::move(receiver)));
    }

    std::optional<T> next()
    {
        if (!source_)
            return std::nullopt;
        auto item = source_->next();
        if (!item)
            source_.reset();
        return item;
    }

    // As Source::next_batch; false once the stream has ended.
    bool next_batch(std::vector<T>& out)
    {
        if (!source_)
            return false;
        if (source_->next_batch(out))
            return true;
        source_.reset();
        return false;
    }

    bool ended() const noexcept { return !source_; }

private:
    std::unique_ptr<Source> source_;
};

}  // namespace talvaro::agent_client
