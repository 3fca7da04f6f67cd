#pragma once

#include "agent_persistence/agent_store_contracts.hpp"
#include "agent_persistence/sqlite/connection_pool.hpp"
#include "core/result.hpp"

namespace talvaro::agent_persistence {

class SqliteAgentMeetingMemberStore final : public AgentMeetingMemberStore {
public:
    explicit SqliteAgentMeetingMemberStore(sqlite::ConnectionPool pool) : pool_(std::move(pool)) {}

    // Names compare exactly as stored (case matters). Safe to call concurrently for one member:
    // the unique (installation, name) pair leaves one row and one id.
    core::Result<std::int64_t, AgentStoreError>
    find_or_create_agent_meeting_member_id(const domain::AgentMeetingMemberNameAndProduct& member) override;

private:
    sqlite::ConnectionPool pool_;
};

class SqliteAgentAuthMethodStore final : public AgentAuthMethodStore {
public:
    explicit SqliteAgentAuthMethodStore(sqlite::ConnectionPool pool) : pool_(std::move(pool)) {}

    // An unknown stored text reads as no stored method.
    core::Result<std::optional<domain::AgentAuthMethod>, AgentStoreError> load(std::int64_t member_id) override;
    core::Result<void, AgentStoreError> save(std::int64_t member_id, domain::AgentAuthMethod method) override;

private:
    sqlite::ConnectionPool pool_;
};

}  // namespace talvaro::agent_persistence
