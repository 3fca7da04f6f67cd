#pragma once

#include "core/result.hpp"
#include "domain/interface_types/interface_type_registry.hpp"

namespace talvaro::discussion {

// Registers the payloads of a streaming reply (MessageDeliveryStatus, MessageChunkPayload,
// MessageErrorPayload) and the activity record (DiscussionActivityUpdate, DiscussionActivity),
// after the domain's records they refer to.
core::Result<void, domain::InterfaceTypeError>
register_discussion_interface_types(domain::InterfaceTypeRegistry& registry);

}  // namespace talvaro::discussion
