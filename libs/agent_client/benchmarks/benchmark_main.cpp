#include <benchmark/benchmark.h>

// The one entry point of the agent client benchmarks; each benchmark file only registers its cases.
BENCHMARK_MAIN();
