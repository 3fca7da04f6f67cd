#pragma once

// Starting a thread as a replaceable value: a thread the system cannot create is an error value
// (the system's reason), never an exception, and a test can hand in a start that fails.

#include "core/result.hpp"

#include <functional>
#include <system_error>
#include <thread>

namespace talvaro::core {

using ThreadBody = std::function<void()>;
using ThreadStart = std::function<Result<std::jthread, std::error_code>(ThreadBody)>;

// A std::jthread running `body`; the system's error when no thread can be created.
Result<std::jthread, std::error_code> start_thread(ThreadBody body);

}  // namespace talvaro::core
