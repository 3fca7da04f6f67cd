#pragma once

// Waiting in a test for something another thread or process brings about.

#include <chrono>
#include <functional>

namespace talvaro::test_support {

// Polls `condition` until it holds or `timeout` has passed, and answers whether it held. The bound is
// generous because only a hang should fail; a condition that holds returns at once.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace talvaro::test_support
