#pragma once

// The cases of the reply path benchmarks, each one run of the fake agent (or of a plain pipe)
// timed from the agent's first line to the consumer's last: the router alone, the whole path of
// AcpAgentClient::send_operation to a consumer of the reply stream, and the same lines piped into
// `wc -l`, the pipe's own limit.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace talvaro::agent_client::benchmarks {

struct FloodFigures {
    double messages_per_second = 0;
    double median_latency_us = 0;
    double p99_latency_us = 0;
    // The client process's peak resident memory during the run (VmHWM after a reset just before
    // the prompt), in KiB; 0 where not measured.
    double peak_kib = 0;
    double baseline_kib = 0;  // VmRSS at that reset
};

struct FloodShape {
    std::size_t count = 100'000;
    std::size_t batch_bytes = 65536;  // 0: every line its own write
    long interval_us = 0;  // between two lines; spin-waited by the agent
};

// Every run writes its scenario under `dir`. nullopt: the run failed (the reason on stderr).

// The fake agent floods "session/update" lines into the connection; the consumer is a session
// update hook on the routing thread.
std::optional<FloodFigures> run_router_flood(const std::filesystem::path& dir, const FloodShape& shape);

// The fake agent answers a prompt sent with AcpAgentClient::send_operation with the flood; the
// consumer reads the operation's reply stream. `measure_memory` also resets and reads the
// process's peak memory around the prompt (and keeps no latencies, so they do not count).
std::optional<FloodFigures> run_whole_path(const std::filesystem::path& dir, const FloodShape& shape,
                                           bool measure_memory = false);

// The same lines written by the fake agent into `wc -l`; timed from the agent's start signal to
// wc's count.
std::optional<FloodFigures> run_pipe_into_wc(const std::filesystem::path& dir, const FloodShape& shape);

// VmHWM and VmRSS of this process in KiB, read from /proc/self/status (0 when missing).
double peak_resident_kib();
double resident_kib();
// Starts a fresh peak (VmHWM = VmRSS now); false when the kernel refused.
bool reset_peak_resident();

}  // namespace talvaro::agent_client::benchmarks
