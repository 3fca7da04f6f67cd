#pragma once

// Waiting in a test for something another thread or process brings about.

#include "support/must_happen.hpp"

#include <chrono>
#include <functional>

namespace talvaro::test_support {

// Polls `condition` until it holds or `timeout` has passed, and answers whether it held; a condition
// that holds returns at once.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kMustHappen);

}  // namespace talvaro::test_support
