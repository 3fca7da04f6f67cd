#pragma once

// How long a test waits for something that must happen.

#include <chrono>

namespace talvaro::test_support {

// Generous because only a hang should fail: a wait ends as soon as what it waits for holds, so the
// bound costs nothing on a passing run and leaves room on a loaded or sanitised one.
inline constexpr std::chrono::milliseconds kMustHappen = std::chrono::seconds(20);

// A meeting formed of real agent processes: each is started, initialised and given its setup prompt,
// which on a loaded machine takes longer than a step within one process.
inline constexpr std::chrono::milliseconds kRealAgentsMustAnswer = std::chrono::seconds(30);

}  // namespace talvaro::test_support
