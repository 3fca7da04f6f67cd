#pragma once

#include "agent_persistence/sqlite/connection.hpp"
#include "core/result.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>

namespace talvaro::agent_persistence::sqlite {

struct PoolOptions {
    std::size_t max_connections = 10;
    std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
    std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
    // How long a statement waits for a lock held by another connection before it fails.
    std::chrono::milliseconds busy_timeout = std::chrono::seconds(5);
};

namespace detail {
struct PoolShared;
}

// A connection taken from the pool; returning it to the pool is its destructor's job.
class PooledConnection {
public:
    PooledConnection(PooledConnection&&) noexcept;
    PooledConnection& operator=(PooledConnection&&) noexcept;
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;
    ~PooledConnection();

    Connection& operator*() noexcept { return connection_; }
    Connection* operator->() noexcept { return &connection_; }

private:
    friend class ConnectionPool;
    PooledConnection(std::shared_ptr<detail::PoolShared> pool, Connection connection,
                     std::chrono::steady_clock::time_point created) noexcept;
    void give_back() noexcept;

    std::shared_ptr<detail::PoolShared> pool_;
    Connection connection_;
    std::chrono::steady_clock::time_point created_;
};

// The process's connections to one database file: read-write, created when missing, WAL journal
// mode and foreign keys on for every connection. A cheap handle: copies share the connections,
// which live as long as any copy or any connection taken from it.
class ConnectionPool {
public:
    // Opens one connection at once, so a file that cannot be opened fails here.
    static SqliteResult<ConnectionPool> open(const std::filesystem::path& path, PoolOptions options = {});

    // Waits at most the pool's acquire time-out for a free connection.
    SqliteResult<PooledConnection> acquire() const;

    // Refuses further acquisitions, closes the idle connections and waits until every taken
    // connection has come back and been closed. Must not be called while holding one.
    void close() const;
    bool is_closed() const;

    // Connections currently open (idle or taken) and idle.
    std::size_t size() const;
    std::size_t idle_count() const;

    const std::filesystem::path& path() const;
    bool same_pool(const ConnectionPool& other) const noexcept { return shared_ == other.shared_; }

private:
    explicit ConnectionPool(std::shared_ptr<detail::PoolShared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<detail::PoolShared> shared_;
};

// Opens one connection with the pool's settings (exposed for tools and tests that need a
// connection beside the pool).
SqliteResult<Connection> open_pool_connection(const std::filesystem::path& path, const PoolOptions& options);

}  // namespace talvaro::agent_persistence::sqlite
