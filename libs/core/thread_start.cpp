/*
 * Starts named std::jthreads, reporting a failed creation as an error value or, for callers that
 * cannot go on, as a panic.
 */
#include "core/thread_start.hpp"

#include "core/panic.hpp"
#include "core/thread_name.hpp"

#include <string>
#include <utility>

namespace talvaro::core {

Result<std::jthread, std::error_code> start_thread(std::string_view name, ThreadBody body)
{
    try {
        // The name is copied because the caller's view may be gone before the new thread gets to
        // use it.
        return std::jthread([name = std::string(name), body = std::move(body)](std::stop_token token) mutable {
            set_current_thread_name(name);
            body(std::move(token));
        });
    } catch (const std::system_error& error) {
        return std::unexpected(error.code());
    }
}

std::jthread start_thread_or_panic(std::string_view name, ThreadBody body)
{
    auto started = start_thread(name, std::move(body));
    if (!started)
        TALVARO_PANIC("failed to spawn thread");
    return std::move(*started);
}

}  // namespace talvaro::core
