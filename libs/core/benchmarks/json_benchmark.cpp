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

// A prompt request carrying a reply of the given size (a broadcast sends one to each recipient),
// and a chunk event's payload: written by dump_compact (arg 1) or by the library's own serialiser
// (arg 0), side by side.
nlohmann::json prompt_request(std::size_t text_bytes)
{
    std::string text;
    while (text.size() < text_bytes)
        text += "1735689600123456789 a line of a reply, \"quoted\" \xE2\x80\x94 and so on\n";
    return {{"jsonrpc", "2.0"},
            {"id", 42},
            {"method", "session/prompt"},
            {"params", {{"sessionId", "s1"}, {"prompt", nlohmann::json::array({{{"type", "text"}, {"text", text}}})}}}};
}

void BM_DumpOfAPrompt(benchmark::State& state)
{
    const auto request = prompt_request(static_cast<std::size_t>(state.range(1)));
    const bool ours = state.range(0) != 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = ours ? talvaro::core::dump_compact(request)
                         : request.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_DumpOfAPrompt)->ArgsProduct({{0, 1}, {40, 40000}})->ArgNames({"ours", "text_bytes"});

}  // namespace
