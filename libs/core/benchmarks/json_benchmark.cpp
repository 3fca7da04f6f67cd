#include "core/json.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

// A package document of the registry's shape with the given number of versions, each a small
// version document of its own, as the strict parser meets it.
std::string packument(int versions)
{
    std::string text = R"({"name":"pkg","dist-tags":{"latest":"0.0.0"},"versions":{)";
    for (int i = 0; i < versions; ++i) {
        const std::string version =
            std::to_string(i / 10000) + "." + std::to_string(i / 100 % 100) + "." + std::to_string(i % 100);
        if (i > 0)
            text += ',';
        text += '"' + version + R"(":{"name":"pkg","version":")" + version +
            R"(","dependencies":{"a":"^1.0.0","b":"~2.1.0"},"dist":{"tarball":"https://127.0.0.1/pkg/-/pkg-)" +
            version + R"(.tgz","integrity":"sha512-AAAA"}})";
    }
    text += "}}";
    return text;
}

void BM_StrictParseOfAPackument(benchmark::State& state)
{
    const std::string text = packument(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto parsed = talvaro::core::parse_json_refusing_duplicates(text);
        if (!parsed) {
            state.SkipWithError(parsed.error().display().c_str());
            return;
        }
        benchmark::DoNotOptimize(parsed->size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["versions"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_StrictParseOfAPackument)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);

// The same in declared order, whose container would otherwise search its members by a scan.
void BM_StrictOrderedParseOfAPackument(benchmark::State& state)
{
    const std::string text = packument(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto parsed = talvaro::core::parse_ordered_json_refusing_duplicates(text);
        if (!parsed) {
            state.SkipWithError(parsed.error().display().c_str());
            return;
        }
        benchmark::DoNotOptimize(parsed->size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_StrictOrderedParseOfAPackument)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);

}  // namespace
