#pragma once

// A Host message's filtered reply with the moment a queued message starts being delivered.

#include "agent_client/agent_client.hpp"
#include "discussion/discussion_service.hpp"

#include <memory>
#include <optional>

namespace talvaro::discussion {

// A success without a chunk is the start marker.
using ReplyUpdate = core::Result<std::optional<agent_client::ReplyChunkFromAgent>, agent_client::AgentClientError>;
using ReplyUpdateStream = agent_client::AgentStream<ReplyUpdate>;

namespace queued_delivery {

// The outcome is dropped at once and the activity when the stream is first read. A queued message
// yields one start marker when its turn is taken (the signal is preferred when it and a reply item
// are both ready; a reply item that comes first ends the chance of a marker); a message that fails
// before its turn yields no marker.
ReplyUpdateStream reply_updates(HostMessageDelivery delivery);
// The same, and the reply's receiver: closing it from another thread ends the updates at once (a
// read waiting in the stream returns), which drops the reply and so abandons the delivery.
ReplyUpdateStream reply_updates(HostMessageDelivery delivery, std::shared_ptr<ReplyReceiver>& reply);

}  // namespace queued_delivery
}  // namespace talvaro::discussion
