#pragma once

// The small toolkit of an agent operation: waiting for its outcome, giving a plain reply stream
// the shape of an operation, and cancelling a prompt that nobody consumes any more.

#include "agent_client/agent_client.hpp"

#include <functional>
#include <utility>

namespace talvaro::agent_client {

inline constexpr std::string_view kOutcomeUnavailableMessage = "Operation outcome unavailable";

// Waits until the outcome is published; "Operation outcome unavailable" (StreamFailure) when its
// publisher went away without publishing.
OperationResult operation_outcome(OperationOutcome outcome);

// The same items, and an outcome made from them (the last error item, else success), published
// once the source ends or the returned reply stream is dropped. A buffer of one item gives
// back-pressure.
ReplyOperation observe_reply(ReplyStream source);

// Wraps the two consumer streams of a running prompt. Once both wrappers are dropped while the
// prompt still runs (neither stream has reached its end), `on_abandoned` runs once, on a task of
// its own so that the dropping thread never waits for it.
std::pair<ReplyStream, ActivityStream> cancel_when_abandoned(ReplyStream reply, ActivityStream activity,
                                                             std::function<void()> on_abandoned);

}  // namespace talvaro::agent_client
