/*
 * Finds or creates the row id of a meeting member, and stores one authentication method per member
 * id, in SQLite. The SQL sits in free functions that answer with SqliteResult; the public methods
 * hand them the store's pool and send the answer through boxed, which turns a SqliteError into the
 * AgentStoreError callers see. An id from the member store is the key the auth method store
 * expects. Each statement runs on a connection acquired for it, so the steps of one lookup do not
 * share a transaction.
 */
#include "agent_persistence/sqlite_agent_stores.hpp"

#include "agent_persistence/agent_installation_repository.hpp"
#include "core/result.hpp"

namespace talvaro::agent_persistence {

using sqlite::SqliteError;
using sqlite::SqliteResult;

namespace {

// Both pool failures become Unavailable, so a caller who needs to tell a timeout from a closed
// pool must look at the error's cause. The return after the switch answers for a value outside the
// enumerators; without a default label, a compiler can still warn when a new kind has no case.
AgentStoreErrorKind kind_of(const SqliteError& error)
{
    switch (error.kind) {
    case sqlite::SqliteErrorKind::Database: return AgentStoreErrorKind::Database;
    case sqlite::SqliteErrorKind::RowNotFound: return AgentStoreErrorKind::RowNotFound;
    case sqlite::SqliteErrorKind::PoolTimedOut:
    case sqlite::SqliteErrorKind::PoolClosed: return AgentStoreErrorKind::Unavailable;
    case sqlite::SqliteErrorKind::Decode: return AgentStoreErrorKind::InvalidStoredValue;
    }
    return AgentStoreErrorKind::Database;
}

}  // namespace

// Reads the error twice before moving it away. Members are initialized in the order the class
// declares them, whatever order is written here, so cause has to stay declared after kind and
// message.
AgentStoreError::AgentStoreError(SqliteError error)
    : kind(kind_of(error)), message(error.display()), cause(std::move(error))
{
}

namespace {

template <class T>
core::Result<T, AgentStoreError> boxed(SqliteResult<T> result)
{
    if (!result)
        return std::unexpected(AgentStoreError(std::move(result.error())));
    // A void result holds no value to move out, so success is built from nothing.
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*result);
}

SqliteResult<std::int64_t> find_or_create_member_id(const sqlite::ConnectionPool& pool,
                                                    const domain::AgentMeetingMemberNameAndProduct& member)
{
    // Each step gives its connection back at the end of its block. Holding one while acquiring the
    // next would make a pool of one connection wait for itself until it times out.
    std::int64_t installation_id = 0;
    {
        auto connection = TRY(pool.acquire());
        auto select = TRY(connection->prepare("SELECT id FROM agent_installations WHERE agent_product = ?"));
        select.bind(1, domain::to_wire(member.agent_product));
        // A product without an installation row ends the lookup here as RowNotFound, before any
        // member is written.
        if (!TRY(select.step()))
            return std::unexpected(SqliteError::row_not_found());
        installation_id = select.column_int64(0);
    }
    {
        auto connection = TRY(pool.acquire());
        // For a name already stored the insert does nothing and the row keeps its id. That insert
        // yields no new id to use, so the id is read by the separate select below, which serves
        // both cases.
        auto insert =
            TRY(connection->prepare("INSERT INTO agent_meeting_members (agent_installation_id, name) VALUES (?, ?)\n"
                                    "             ON CONFLICT (agent_installation_id, name) DO NOTHING"));
        insert.bind(1, installation_id).bind(2, member.name);
        TRY(insert.run());
    }
    auto connection = TRY(pool.acquire());
    auto select =
        TRY(connection->prepare("SELECT id FROM agent_meeting_members WHERE agent_installation_id = ? AND name = ?"));
    select.bind(1, installation_id).bind(2, member.name);
    if (!TRY(select.step()))
        return std::unexpected(SqliteError::row_not_found());
    return select.column_int64(0);
}

SqliteResult<std::optional<domain::AgentAuthMethod>> load_method(const sqlite::ConnectionPool& pool,
                                                                 std::int64_t member_id)
{
    auto connection = TRY(pool.acquire());
    auto select =
        TRY(connection->prepare("SELECT auth_method FROM agent_auth_methods WHERE agent_meeting_member_id = ?"));
    select.bind(1, member_id);
    if (!TRY(select.step()))
        return std::optional<domain::AgentAuthMethod>();
    return domain::parse_agent_auth_method(select.column_text(0));
}

SqliteResult<void> save_method(const sqlite::ConnectionPool& pool, std::int64_t member_id,
                               domain::AgentAuthMethod method)
{
    auto connection = TRY(pool.acquire());
    // Keeps one row per member: a second save overwrites the method and the time, and the time
    // moves even when the method is the same. In the update, excluded stands for the values this
    // insert tried to write.
    auto upsert =
        TRY(connection->prepare("INSERT INTO agent_auth_methods (agent_meeting_member_id, auth_method, updated_at)\n"
                                "             VALUES (?, ?, ?)\n"
                                "             ON CONFLICT (agent_meeting_member_id) DO UPDATE SET\n"
                                "                auth_method = excluded.auth_method,\n"
                                "                updated_at = excluded.updated_at"));
    upsert.bind(1, member_id).bind(2, domain::to_wire(method)).bind(3, current_timestamp());
    return upsert.run();
}

}  // namespace

core::Result<std::int64_t, AgentStoreError> SqliteAgentMeetingMemberStore::find_or_create_agent_meeting_member_id(
    const domain::AgentMeetingMemberNameAndProduct& member)
{
    return boxed(find_or_create_member_id(pool_, member));
}

core::Result<std::optional<domain::AgentAuthMethod>, AgentStoreError>
SqliteAgentAuthMethodStore::load(std::int64_t member_id)
{
    return boxed(load_method(pool_, member_id));
}

core::Result<void, AgentStoreError> SqliteAgentAuthMethodStore::save(std::int64_t member_id,
                                                                     domain::AgentAuthMethod method)
{
    return boxed(save_method(pool_, member_id, method));
}

}  // namespace talvaro::agent_persistence
