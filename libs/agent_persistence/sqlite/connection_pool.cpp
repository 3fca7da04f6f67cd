/*
 * Lends out a bounded number of SQLite connections and takes them back when the borrower's handle
 * is destroyed. acquire prefers an idle connection, opens a new one while under the limit, and
 * otherwise waits on a condition variable until one is returned, a slot frees up or the time runs
 * out. A background thread closes connections that have been idle or alive too long. All of them
 * share one state guarded by a single mutex, which is released around opening, checking and
 * closing connections because those may block.
 */
#include "agent_persistence/sqlite/connection_pool.hpp"

#include "core/result.hpp"
#include "core/thread_start.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace talvaro::agent_persistence::sqlite {

using Clock = std::chrono::steady_clock;

namespace detail {

// `created` stays the same through every loan, while `idle_since` starts anew at each return.
struct IdleConnection {
    Connection connection;
    Clock::time_point created;
    Clock::time_point idle_since;
};

// Owned jointly by the pool handles and the connections on loan, so it is destroyed only when the
// last of them is gone.
struct PoolShared {
    PoolShared(std::filesystem::path p, PoolOptions o) : path(std::move(p)), options(o) {}
    ~PoolShared()
    {
        // The stop request also wakes the reaper from its waits, since they take the stop token;
        // the join would otherwise hang.
        reaper.request_stop();
        if (reaper.joinable())
            reaper.join();
    }

    Clock::time_point expiry(const IdleConnection& idle) const
    {
        // Whichever limit comes first counts. With the default 10 and 30 minutes, a connection
        // created at minute 0 and returned at minute 25 expires at minute 30, not 35.
        return std::min(idle.idle_since + options.idle_timeout, idle.created + options.max_lifetime);
    }

    // Closes idle connections past their idle or lifetime limit; runs until the pool is dropped.
    void reap(std::stop_token stop)
    {
        std::unique_lock lock(mutex);
        while (!stop.stop_requested()) {
            std::vector<IdleConnection> expired;
            const auto now = Clock::now();
            // The maximum stands for no idle connection left to expire.
            auto next = Clock::time_point::max();
            for (auto it = idle.begin(); it != idle.end();) {
                const auto at = expiry(*it);
                if (at <= now) {
                    expired.push_back(std::move(*it));
                    it = idle.erase(it);
                } else {
                    next = std::min(next, at);
                    ++it;
                }
            }
            if (!expired.empty()) {
                const auto closing = expired.size();
                lock.unlock();
                expired.clear();  // closes them outside the lock
                lock.lock();
                // Lowered only after the closing, so connections still being closed count towards
                // the limit. The notification lets acquire use the free slots and close recheck
                // its count.
                open -= closing;
                changed.notify_all();
                // The idle set may have changed while the lock was released, so it is scanned
                // again before waiting.
                continue;
            }
            // The condition variable is shared with acquire and close, so the flag keeps their
            // notifications from ending this wait. Only a returned connection sets it, because
            // only that can bring a new expiry time.
            if (next == Clock::time_point::max())
                changed.wait(lock, stop, [&] { return reaper_wake; });
            else
                changed.wait_until(lock, stop, next, [&] { return reaper_wake; });
            reaper_wake = false;
        }
    }

    const std::filesystem::path path;
    const PoolOptions options;
    mutable std::mutex mutex;
    std::condition_variable_any changed;
    std::deque<IdleConnection> idle;  // most recently returned at the back
    std::size_t open = 0;  // idle + taken + being opened
    bool closed = false;
    bool reaper_wake = false;
    std::jthread reaper;  // last member: stopped and joined before the rest is destroyed
};

}  // namespace detail

// Foreign key enforcement is a setting of each connection in SQLite and not of the file, so it has
// to be switched on at every open.
SqliteResult<Connection> open_pool_connection(const std::filesystem::path& path, const PoolOptions& options)
{
    auto connection = TRY(Connection::open(path.string(), {.read_only = false, .create = true, .uri = false}));
    // The busy wait comes first so that switching the journal mode also waits for a lock.
    TRY(connection.set_busy_timeout(options.busy_timeout));
    TRY(connection.execute_script("PRAGMA journal_mode = WAL;"));
    TRY(connection.execute_script("PRAGMA foreign_keys = ON;"));
    return connection;
}

namespace {

// A connection that comes back from the idle set is checked before it is handed out.
bool still_usable(Connection& connection)
{
    // An idle connection should have no open transaction, but give_back ignores a failed rollback,
    // so it is tried again here.
    if (connection.in_transaction() && !connection.execute_script("ROLLBACK;"))
        return false;
    return connection.execute_script("SELECT 1;").has_value();
}

}  // namespace

SqliteResult<ConnectionPool> ConnectionPool::open(const std::filesystem::path& path, PoolOptions options)
{
    // open always creates one connection, so a limit of 0 is raised to 1.
    if (options.max_connections == 0)
        options.max_connections = 1;
    auto shared = std::make_shared<detail::PoolShared>(path, options);
    // Opened before the reaper starts, so a failure here returns with no thread to stop.
    auto first = TRY(open_pool_connection(path, options));
    const auto now = Clock::now();
    shared->idle.push_back({std::move(first), now, now});
    shared->open = 1;
    // The thread gets a plain pointer on purpose: a shared one would keep the state alive, and the
    // destructor that stops the thread would never run.
    shared->reaper = core::start_thread_or_panic(
        "sqlite-reaper", [raw = shared.get()](std::stop_token stop) { raw->reap(std::move(stop)); });
    return ConnectionPool(std::move(shared));
}

SqliteResult<PooledConnection> ConnectionPool::acquire() const
{
    auto& pool = *shared_;
    // Fixed once, so the retries below do not extend the total wait.
    const auto deadline = Clock::now() + pool.options.acquire_timeout;
    std::unique_lock lock(pool.mutex);
    while (true) {
        if (pool.closed)
            return std::unexpected(SqliteError::pool_closed());
        if (!pool.idle.empty()) {
            // Taking the most recently returned connection leaves the older ones at the front to
            // reach their idle limit, which shrinks the pool after a busy spell.
            auto idle = std::move(pool.idle.back());
            pool.idle.pop_back();
            lock.unlock();
            const auto now = Clock::now();
            // The reaper may not have got to this connection yet, so its expiry is checked here
            // too. A rejected one is closed before its slot is released, and the loop starts over.
            if (pool.expiry(idle) > now && still_usable(idle.connection))
                return PooledConnection(shared_, std::move(idle.connection), idle.created);
            idle.connection = Connection();
            lock.lock();
            --pool.open;
            pool.changed.notify_all();
            continue;
        }
        if (pool.open < pool.options.max_connections) {
            // The slot is reserved before the lock is released. With a limit of 10 and 9 open, a
            // second caller sees 10 and waits instead of opening an eleventh.
            ++pool.open;
            lock.unlock();
            auto opened = open_pool_connection(pool.path, pool.options);
            if (opened)
                return PooledConnection(shared_, std::move(*opened), Clock::now());
            lock.lock();
            // Gives the reserved slot back and wakes the waiters, one of which may now try to open
            // a connection itself.
            --pool.open;
            pool.changed.notify_all();
            return std::unexpected(std::move(opened).error());
        }
        // A time-out alone is not a failure: if a connection, a free slot or the closing of the
        // pool turned up at the same moment, the loop goes round again and handles it.
        if (pool.changed.wait_until(lock, deadline) == std::cv_status::timeout && pool.idle.empty() &&
            pool.open >= pool.options.max_connections && !pool.closed)
            return std::unexpected(SqliteError::pool_timed_out());
    }
}

void ConnectionPool::close() const
{
    auto& pool = *shared_;
    std::deque<detail::IdleConnection> idle;
    std::unique_lock lock(pool.mutex);
    pool.closed = true;
    // With the idle set emptied under the lock, neither acquire nor the reaper can reach these
    // connections while they are closed without it.
    idle.swap(pool.idle);
    pool.changed.notify_all();
    lock.unlock();
    const auto closing = idle.size();
    idle.clear();
    lock.lock();
    pool.open -= closing;
    // Connections on loan, or still being opened, keep the count above 0. give_back sees `closed`,
    // closes them and notifies.
    pool.changed.wait(lock, [&] { return pool.open == 0; });
}

bool ConnectionPool::is_closed() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->closed;
}

std::size_t ConnectionPool::size() const
{
    std::lock_guard lock(shared_->mutex);
    // Also counts slots reserved for connections still being opened or closed, so it can briefly
    // exceed idle plus taken.
    return shared_->open;
}

std::size_t ConnectionPool::idle_count() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->idle.size();
}

const std::filesystem::path& ConnectionPool::path() const
{
    return shared_->path;
}

PooledConnection::PooledConnection(std::shared_ptr<detail::PoolShared> pool, Connection connection,
                                   Clock::time_point created) noexcept
    : pool_(std::move(pool)), connection_(std::move(connection)), created_(created)
{
}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(std::move(other.pool_)), connection_(std::move(other.connection_)), created_(other.created_)
{
}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept
{
    if (this != &other) {
        // The connection held so far goes back to its own pool before its members are overwritten.
        give_back();
        pool_ = std::move(other.pool_);
        connection_ = std::move(other.connection_);
        created_ = other.created_;
    }
    return *this;
}

PooledConnection::~PooledConnection()
{
    give_back();
}

void PooledConnection::give_back() noexcept
{
    if (!pool_)
        return;
    // Emptying the member makes a second call do nothing. The local reference keeps the shared
    // state alive to the end of this function, and being declared before the lock it is released
    // after it; dropping the last reference joins the reaper, which needs that mutex.
    auto pool = std::move(pool_);
    pool_.reset();
    // A transaction left open by a failed caller must not leak into the next user. Giving back
    // has nobody to report a failed rollback to.
    if (connection_.in_transaction())
        core::discard(connection_.execute_script("ROLLBACK;"));
    const auto now = Clock::now();
    std::unique_lock lock(pool->mutex);
    // A connection past its lifetime is closed here instead of going idle, and so is every one
    // returned after close.
    if (pool->closed || now >= created_ + pool->options.max_lifetime) {
        lock.unlock();
        connection_ = Connection();  // closed before the pool counts it gone
        lock.lock();
        --pool->open;
        pool->changed.notify_all();
        return;
    }
    pool->idle.push_back({std::move(connection_), created_, now});
    // The reaper may be waiting without a deadline or for a later one, so it has to work out its
    // next expiry again.
    pool->reaper_wake = true;
    // Everyone is woken because waiters of different kinds share the variable; a single
    // notification could reach the reaper and leave a caller of acquire asleep.
    pool->changed.notify_all();
}

}  // namespace talvaro::agent_persistence::sqlite
