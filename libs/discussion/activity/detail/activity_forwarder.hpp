#pragma once

// Carries one delivery's activity into its router call's activity stream: "started" when the
// delivery begins, then its thoughts and tool calls, then how it ended.

#include "core/task_runner.hpp"
#include "discussion/activity/detail/activity_context.hpp"
#include "discussion/discussion_service.hpp"

#include <optional>
#include <stop_token>

namespace talvaro::discussion::activity_forwarder {

// The task body. With a start receiver nothing is emitted before it fires, and the relay fires
// just before "started"; a start that never comes drops the relay unfired and emits only the end.
// Once the scope's stream is dropped the forwarder ends at its next wait without emitting.
void forward(ActivityContext context, ObservedActivity activity, agent_client::OperationOutcome outcome,
             std::optional<StartReceiver> start, std::optional<StartSignal> relay, std::stop_token token);

// Moves the delivery's activity to a forwarder spawned on `tasks`; the delivery keeps its reply and
// outcome, gets an empty activity stream, and a start signal relayed by the forwarder.
HostMessageDelivery track_delivery(HostMessageDelivery delivery, ActivityContext context, core::TaskRunner& tasks);

// An activity stream that has already ended.
ObservedActivity ended_activity();

}  // namespace talvaro::discussion::activity_forwarder
