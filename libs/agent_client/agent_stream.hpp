#pragma once

// An owned, pull-driven stream of items, movable between threads. The end of a stream is its
// source's destruction: dropping a stream tells whoever feeds it that nobody reads any more.
//
// A stream is also a source for WaitSet and select_first, so that its reader can wait for its next
// items and other events at once, then take them with poll_batch(). Streams over channels say when
// they are ready; a stream over a plain function cannot tell and reads as always ready (its poll
// waits as next_batch does).

#include "core/channel.hpp"
#include "core/select.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace talvaro::agent_client {

// What a read that does not wait found.
enum class StreamPoll { Items, Empty, Ended };

// Moves the items of `held` from index `from` on to the end of `out` and empties `held`. With
// `out` empty and nothing taken the two vectors trade places, so their room is reused from read
// to read.
template <class T>
void hand_over_rest(std::vector<T>& held, std::size_t from, std::vector<T>& out)
{
    if (out.empty() && from == 0) {
        out.swap(held);
    } else {
        out.insert(out.end(), std::make_move_iterator(held.begin() + static_cast<std::ptrdiff_t>(from)),
                   std::make_move_iterator(held.end()));
    }
    held.clear();
}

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
        // Without waiting: what next_batch would append (Items), Empty when it would wait, Ended
        // at the end. A source that cannot tell waits as next_batch does.
        virtual StreamPoll poll_batch(std::vector<T>& out)
        {
            return next_batch(out) ? StreamPoll::Items : StreamPoll::Ended;
        }
        // Ready when poll_batch would not answer Empty; a notifier attached hears of every change
        // that may make it so.
        virtual bool select_ready() const { return true; }
        virtual void select_attach(core::detail::Notifier&) {}
        virtual void select_detach(core::detail::Notifier&) {}
        // As select_attach, for a reader that learns of the stream's end from a later signal it
        // watches itself: the source may leave out what only ends the stream. Undone by
        // select_detach.
        virtual void select_attach_items(core::detail::Notifier& notifier) { select_attach(notifier); }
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
            StreamPoll poll_batch(std::vector<T>& out) override
            {
                if (receiver.drain_into(out) != 0)
                    return StreamPoll::Items;
                auto item = receiver.try_recv();
                if (!item)
                    return item.error() == core::RecvError::Empty ? StreamPoll::Empty : StreamPoll::Ended;
                out.push_back(std::move(*item));
                return StreamPoll::Items;
            }
            bool select_ready() const override { return receiver.select_ready(); }
            void select_attach(core::detail::Notifier& notifier) override { receiver.select_attach(notifier); }
            void select_detach(core::detail::Notifier& notifier) override { receiver.select_detach(notifier); }
            core::Receiver<T> receiver;
        };
        return AgentStream(std::make_unique<ReceiverSource>(std::move(receiver)));
    }

    // Reads a channel of batches; next() drains the batch at hand before it receives another. A
    // batch read hands on the rest of the batch at hand or, with none at hand, every batch queued.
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
                const bool at_hand = taken != batch.size();
                if (!refill())
                    return false;
                hand_over(out);
                if (!at_hand)
                    take_queued(out);
                return true;
            }
            StreamPoll poll_batch(std::vector<T>& out) override
            {
                const bool at_hand = taken != batch.size();
                while (taken == batch.size()) {
                    auto more = receiver.try_recv();
                    if (!more)
                        return more.error() == core::RecvError::Empty ? StreamPoll::Empty : StreamPoll::Ended;
                    batch = std::move(*more);
                    taken = 0;
                }
                hand_over(out);
                if (!at_hand)
                    take_queued(out);
                return StreamPoll::Items;
            }
            bool select_ready() const override { return taken != batch.size() || receiver.select_ready(); }
            void select_attach(core::detail::Notifier& notifier) override { receiver.select_attach(notifier); }
            void select_detach(core::detail::Notifier& notifier) override { receiver.select_detach(notifier); }
            // The rest of the batch at hand.
            void hand_over(std::vector<T>& out)
            {
                hand_over_rest(batch, taken, out);
                taken = 0;
            }
            // Every batch already queued behind the one just handed on, whole and in order, so that
            // a reader that fell behind takes its backlog in one read; the end is left for the next.
            void take_queued(std::vector<T>& out)
            {
                for (;;) {
                    auto more = receiver.try_recv();
                    if (!more)
                        return;
                    out.insert(out.end(), std::make_move_iterator(more->begin()), std::make_move_iterator(more->end()));
                }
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

    AgentStream(AgentStream&&) noexcept = default;
    AgentStream& operator=(AgentStream&& other) noexcept
    {
        if (this != &other) {
            end();
            source_ = std::move(other.source_);
            watchers_ = std::move(other.watchers_);
            other.watchers_.clear();
        }
        return *this;
    }
    ~AgentStream() { end(); }

    std::optional<T> next()
    {
        if (!source_)
            return std::nullopt;
        auto item = source_->next();
        if (!item)
            end();
        return item;
    }

    // As Source::next_batch; false once the stream has ended.
    bool next_batch(std::vector<T>& out)
    {
        if (!source_)
            return false;
        if (source_->next_batch(out))
            return true;
        end();
        return false;
    }

    // As Source::poll_batch; Ended once the stream has ended.
    StreamPoll poll_batch(std::vector<T>& out)
    {
        if (!source_)
            return StreamPoll::Ended;
        const auto polled = source_->poll_batch(out);
        if (polled == StreamPoll::Ended)
            end();
        return polled;
    }

    bool ended() const noexcept { return !source_; }

    // Selectable: ready when poll_batch would not answer Empty (an ended stream is ready).
    bool select_ready() const { return !source_ || source_->select_ready(); }
    void select_attach(core::detail::Notifier& notifier) const
    {
        if (!source_)
            return;
        source_->select_attach(notifier);
        watchers_.push_back(&notifier);
    }
    // As Source::select_attach_items.
    void select_attach_items(core::detail::Notifier& notifier) const
    {
        if (!source_)
            return;
        source_->select_attach_items(notifier);
        watchers_.push_back(&notifier);
    }
    void select_detach(core::detail::Notifier& notifier) const
    {
        const auto watcher = std::find(watchers_.begin(), watchers_.end(), &notifier);
        if (watcher == watchers_.end())
            return;
        watchers_.erase(watcher);
        if (source_)
            source_->select_detach(notifier);
    }

private:
    // The source goes, and with it whatever feeds it; its channels may outlive it, so the waits
    // attached to them are taken off first.
    void end() noexcept
    {
        if (!source_)
            return;
        for (auto* watcher : watchers_)
            source_->select_detach(*watcher);
        watchers_.clear();
        source_.reset();
    }

    std::unique_ptr<Source> source_;
    // The notifiers attached through this stream; only its reader's thread attaches and waits.
    mutable std::vector<core::detail::Notifier*> watchers_;
};

}  // namespace talvaro::agent_client
