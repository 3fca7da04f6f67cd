#pragma once

// Joins threads that cannot be joined where they end. An owner destroyed on its own thread (that
// thread let go of the last reference) cannot join it there; it hands the thread over instead, and
// a process-wide joiner thread joins it once it has run to its end. The joiner itself is joined
// when the process exits, so every thread of ours is joined and none is left detached.

#include <cstddef>
#include <thread>

namespace talvaro::core {

// Joins `thread` on the joiner thread (started on first use); a thread that is not joinable is
// ignored. Meant for a thread handing over itself, which is about to end.
void reap_thread(std::jthread thread) noexcept;

// How many handed-over threads the joiner has joined so far.
std::size_t reaped_thread_count() noexcept;

// Joins `thread` here, or hands it to reap_thread() when called on that very thread.
void join_or_reap(std::jthread& thread) noexcept;

}  // namespace talvaro::core
