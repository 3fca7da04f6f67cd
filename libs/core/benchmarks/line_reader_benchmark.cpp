/*
 * Times LineReader on a pipe that a second thread fills; each round opens a new pipe and reads it
 * to its end, so pipe and thread setup count too.
 */
#include "core/line_reader.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

using talvaro::core::LineReader;
using talvaro::core::UniqueFd;

// Lines of a typical session update's size through a pipe, written in large blocks by a thread.
void BM_LineReaderThroughPipe(benchmark::State& state)
{
    // The newline is part of the size: 200 gives 199 letters plus the newline.
    const std::string line = std::string(static_cast<std::size_t>(state.range(0)) - 1, 'x') + "\n";
    constexpr int kLinesPerRound = 100000;
    std::string block;
    for (int i = 0; i < 256; ++i)
        block += line;
    for (auto _ : state) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        UniqueFd write_end(fds[1]);
        LineReader reader{UniqueFd(fds[0])};
        std::thread writer([&] {
            for (int written = 0; written < kLinesPerRound; written += 256)
                talvaro::core::discard(talvaro::core::write_all(write_end.get(), block));
            // Without this close the reader never sees end of input, and the loop below never
            // ends.
            write_end.reset();
        });
        std::size_t lines = 0;
        while (auto view = reader.next_line_view()) {
            benchmark::DoNotOptimize(view->data());
            ++lines;
        }
        writer.join();
        benchmark::DoNotOptimize(lines);
    }
    // Whole blocks are written, so the count rounds up: 391 blocks of 256 make 100096 lines.
    const auto rounded = (kLinesPerRound + 255) / 256 * 256;
    state.SetItemsProcessed(state.iterations() * rounded);
    state.SetBytesProcessed(state.iterations() * rounded * static_cast<std::int64_t>(line.size()));
}
// Wall time, as the main thread's CPU time would leave out the writer.
BENCHMARK(BM_LineReaderThroughPipe)->Arg(200)->Arg(2000)->UseRealTime();

}  // namespace
