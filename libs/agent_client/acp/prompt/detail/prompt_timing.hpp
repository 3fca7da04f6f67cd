#pragma once

// Time since a prompt's start, as its log entries and trace events carry it.

#include "core/trace.hpp"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace talvaro::agent_client::prompt_timing {

using Clock = std::chrono::steady_clock;

inline std::uint64_t stream_elapsed_ms(Clock::time_point start)
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

inline void trace_stream(core::TraceLevel level, std::string_view event, std::string_view session_id,
                         Clock::time_point start)
{
    if (!core::Trace::enabled())
        return;
    core::Trace::event(
        level, event,
        {{"subsystem", "acp"}, {"agent_session_id", session_id}, {"elapsed_ms", stream_elapsed_ms(start)}});
}

}  // namespace talvaro::agent_client::prompt_timing
