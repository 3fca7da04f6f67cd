#include "core/thread_start.hpp"

namespace talvaro::core {

Result<std::jthread, std::error_code> start_thread(ThreadBody body)
{
    try {
        return std::jthread(std::move(body));
    } catch (const std::system_error& error) {
        return std::unexpected(error.code());
    }
}

}  // namespace talvaro::core
