#pragma once

// Work handed to the GTK main loop from any thread. The caller never waits: the work is queued
// on the default main context and runs there in the order it was queued.

#include <functional>

namespace talvaro::shell::detail {

void post_to_main_loop(std::function<void()> work);

}  // namespace talvaro::shell::detail
