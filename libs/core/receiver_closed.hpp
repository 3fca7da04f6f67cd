#pragma once

// "The receiver is gone" as a source for select_first and WaitSet, so a producer can wait for its
// next input and for its consumer's departure at once, and stop producing as soon as nobody reads.
// It refers to the sender; the sender must outlive the wait.

#include "core/channel.hpp"
#include "core/select.hpp"

namespace talvaro::core {

template <class T>
class ReceiverClosed {
public:
    explicit ReceiverClosed(const Sender<T>& sender) noexcept : sender_(&sender) {}

    // Ready once the receiver has been dropped or closed (a moved-from sender counts as closed).
    bool select_ready() const { return sender_->is_closed(); }
    // Woken by the receiver's end only, never by room: a producer waiting here beside its next
    // input is not woken each time its consumer takes a value.
    void select_attach(detail::Notifier& notifier) const { sender_->closed_attach(notifier); }
    void select_detach(detail::Notifier& notifier) const { sender_->closed_detach(notifier); }

private:
    const Sender<T>* sender_;
};

template <class T>
ReceiverClosed<T> receiver_closed(const Sender<T>& sender) noexcept
{
    return ReceiverClosed<T>(sender);
}

}  // namespace talvaro::core
