#pragma once

// Names the calling thread, so a stack dump or `top -H` tells the threads apart ("acp-read",
// "acp-write", "task"...). Linux keeps 15 bytes; a longer name is cut.

#include <string_view>

namespace talvaro::core {

void set_current_thread_name(std::string_view name) noexcept;

}  // namespace talvaro::core
