#pragma once

// The small toolkit of an agent operation: waiting for its outcome, giving a plain reply stream
// the shape of an operation, and cancelling a prompt that nobody consumes any more.

#include "agent_client/agent_client.hpp"

#include <functional>
#include <memory>
#include <utility>

namespace talvaro::core {
class TaskRunner;
}

namespace talvaro::agent_client {

inline constexpr std::string_view kOutcomeUnavailableMessage = "Operation outcome unavailable";

// Waits until the outcome is published; "Operation outcome unavailable" (StreamFailure) when its
// publisher went away without publishing, or once `stop` is requested.
OperationResult operation_outcome(OperationOutcome outcome, std::stop_token stop = {});

// Runs `then` once the outcome is published or can no longer be (its publisher went away): at
// once on this thread if it already is, else on the thread that publishes it or lets the
// publisher go, outside the watch's lock. No thread waits for it meanwhile. What `then` owns is
// kept until it runs, so it must not keep the outcome's publisher alive.
void when_outcome_known(OperationOutcome outcome, std::move_only_function<void()> then);

// The same items, and an outcome made from them (the last error item, else success), published
// once the source ends or the returned reply stream is dropped. A buffer of one item gives
// back-pressure. The items are pulled on a task of `runner` (owned by the caller's owner); when the
// runner refuses it, the outcome reads as unavailable.
ReplyOperation observe_reply(ReplyStream source, const std::weak_ptr<core::TaskRunner>& runner);

// Wraps the two consumer streams of a running prompt. Once both wrappers are dropped while the
// prompt still runs (neither stream has reached its end), `on_abandoned` runs once, on a task of
// its own (of `runner`) so that the dropping thread never waits for it.
std::pair<ReplyStream, ActivityStream> cancel_when_abandoned(ReplyStream reply, ActivityStream activity,
                                                             std::function<void()> on_abandoned,
                                                             std::weak_ptr<core::TaskRunner> runner);

}  // namespace talvaro::agent_client
