#pragma once

// An owned, pull-driven stream of items, movable between threads. The end of a stream is its
// source's destruction: dropping a stream tells whoever feeds it that nobody reads any more.

#include "core/channel.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace talvaro::agent_client {

template <class T>
class AgentStream {
public:
    class Source {
    public:
        virtual ~Source() = default;
        // Blocks until the next item; nullopt once the stream has ended (and for ever after).
        virtual std::optional<T> next() = 0;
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
            core::Receiver<T> receiver;
        };
        return AgentStream(std::make_unique<ReceiverSource>(std::move(receiver)));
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

    bool ended() const noexcept { return !source_; }

private:
    std::unique_ptr<Source> source_;
};

}  // namespace talvaro::agent_client
