#pragma once

// The one way a thread of ours starts: named (Linux keeps 15 bytes, so a stack dump or `top -H`
// tells "acp-read" from "timer"), and as a replaceable value: a thread the system cannot create
// is an error value (the system's reason), never an exception, and a test can hand in a start
// that fails.

#include "core/result.hpp"

#include <functional>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>

namespace talvaro::core {

// The thread's work (it may hold what cannot be copied); the token is the std::jthread's own stop
// signal.
using ThreadBody = std::move_only_function<void(std::stop_token)>;
using ThreadStart = std::function<Result<std::jthread, std::error_code>(std::string_view name, ThreadBody)>;

// A std::jthread called `name` running `body`; the system's error when no thread can be created.
Result<std::jthread, std::error_code> start_thread(std::string_view name, ThreadBody body);

// start_thread(), for a thread the caller cannot do without: one that cannot be created is a
// panic ("failed to spawn thread").
std::jthread start_thread_or_panic(std::string_view name, ThreadBody body);

}  // namespace talvaro::core
