#pragma once

// What the tests of the concurrency kit share: how long their waits are given, and a value that
// counts its live instances.

#include "support/must_happen.hpp"

#include <atomic>
#include <chrono>
#include <memory>

namespace talvaro::core::concurrency_checks {

using test_support::kMustHappen;
// For waits that must time out: long enough to be a real wait, short enough to keep the suites fast.
inline constexpr auto kMustTimeOut = std::chrono::milliseconds(20);

// Counts live instances, to show that queued values are destroyed exactly once.
struct Probe {
    static inline std::atomic<int> live{0};
    explicit Probe(int v) : value(v) { live.fetch_add(1); }
    ~Probe() { live.fetch_sub(1); }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    int value;
};
using ProbePtr = std::unique_ptr<Probe>;

}  // namespace talvaro::core::concurrency_checks
