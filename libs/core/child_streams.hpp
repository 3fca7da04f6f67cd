#pragma once

// Reads a child's output pipes on the calling thread until the child ends. A descendant that
// still holds the pipes (one in a process group or session of its own included) cannot keep the
// reader: once the child has exited its pipes are read for a short grace only, then reading ends
// whoever holds them. A stop before the exit kills the child's group.

#include "core/file.hpp"
#include "core/process.hpp"

#include <chrono>
#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace talvaro::core {

// The time a child's pipes are still read after its exit: what it wrote last is taken, nothing
// a descendant goes on writing.
inline constexpr std::chrono::milliseconds kChildStreamsGrace{200};

struct ChildStream {
    UniqueFd fd;
    // Called on the reading thread with every block read; may be empty (the bytes are dropped).
    std::function<void(std::string_view bytes)> received;
};

struct ChildStreamsEnd {
    ExitStatus status;
    // The stop came before the child's exit: its group was killed and the child waited for.
    bool stopped = false;
};

// Reads `streams` (made non-blocking) until the child has exited and either every stream has
// ended or `grace` has passed since the exit, or until `stop` fires: before the exit that kills
// the child's group and waits for the child; after it, reading ends at once and the exit stands.
// The streams are closed on return.
ChildStreamsEnd read_child_streams(ChildProcess& child, std::vector<ChildStream> streams, std::stop_token stop,
                                   std::chrono::milliseconds grace = kChildStreamsGrace);

}  // namespace talvaro::core
