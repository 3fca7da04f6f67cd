#pragma once

#include "agent_persistence/sqlite/sqlite_error.hpp"
#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"
#include "domain/contracts/agent_meeting_member_name_and_product.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace talvaro::agent_persistence {

enum class AgentStoreErrorKind {
    Database,  // the database refused the statement
    Unavailable,  // no connection could be had
    RowNotFound,
    InvalidStoredValue,  // a stored value could not be read as its type
};

// The failure of a store operation: the database layer's error, kept, and its text passed on as it is.
struct AgentStoreError {
    AgentStoreErrorKind kind = AgentStoreErrorKind::Database;
    std::string message;
    sqlite::SqliteError cause;

    explicit AgentStoreError(sqlite::SqliteError error);

    const std::string& display() const { return message; }
};

// A stable numeric id for each member name of each agent product.
class AgentMeetingMemberStore {
public:
    virtual ~AgentMeetingMemberStore() = default;
    virtual core::Result<std::int64_t, AgentStoreError>
    find_or_create_agent_meeting_member_id(const domain::AgentMeetingMemberNameAndProduct& member) = 0;
};

// The sign-in method chosen for each member id.
class AgentAuthMethodStore {
public:
    virtual ~AgentAuthMethodStore() = default;
    virtual core::Result<std::optional<domain::AgentAuthMethod>, AgentStoreError> load(std::int64_t member_id) = 0;
    virtual core::Result<void, AgentStoreError> save(std::int64_t member_id, domain::AgentAuthMethod method) = 0;
};

}  // namespace talvaro::agent_persistence
