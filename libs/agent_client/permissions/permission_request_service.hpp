#pragma once

#include "agent_client/permissions/permission_types.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agent_client {

// What the command layer calls for permission requests.
class PermissionRequestService {
public:
    virtual ~PermissionRequestService() = default;
    virtual std::vector<PendingPermissionRequest> pending_permissions() const = 0;
    // True when the answer was applied to the agent's request.
    virtual bool respond_to_permission(std::string_view request_id, std::string option_id) = 0;
};

}  // namespace talvaro::agent_client
