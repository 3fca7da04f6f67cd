/*
 * Polls a condition every 5 ms against a steady clock, which changes to the system time do not
 * affect.
 */
#include "support/eventually.hpp"

#include <thread>

namespace talvaro::test_support {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A last check catches a condition met during the final sleep.
    return condition();
}

}  // namespace talvaro::test_support
