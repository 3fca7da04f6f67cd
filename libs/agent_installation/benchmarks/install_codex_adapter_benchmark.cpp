// Installs the pinned Codex adapter with its whole dependency tree twice over, from the registry
// this machine's npm names: once with our client, once with `npm install` into an empty folder
// with an empty cache, and prints both times and their ratio. Not run by CTest: it downloads from
// the real registry. Usage: talvaro_agent_installation_benchmark [rounds=3]

#include "agent_installation/installer/utils/extract_package.hpp"
#include "agent_installation/installer/utils/npm_registry_address.hpp"
#include "core/process.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using talvaro::agent_installation::checked_registry_address;
using talvaro::agent_installation::extract_with_deps;
using talvaro::agent_installation::PackageSource;
using Clock = std::chrono::steady_clock;

constexpr const char* kSpec = "@agentclientprotocol/codex-acp@2.6.0";

std::string registry_address()
{
    if (const char* configured = std::getenv("npm_config_registry"); configured && *configured)
        return checked_registry_address(configured).value_or("");
    talvaro::core::SpawnOptions options{.program = "timeout", .args = {"20", "npm", "config", "get", "registry"}};
    options.pipe_stdin = false;
    const auto output = talvaro::core::run_to_end(options);
    if (!output || !output->status.success())
        return "";
    return checked_registry_address(output->stdout_text).value_or("");
}

// Packages directly in the node_modules folder (scoped ones counted one by one), nested ones too.
int count_packages(const fs::path& modules)
{
    int count = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(modules, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (error)
            break;
        if (it->path().filename() == "package.json" &&
            it->path().parent_path().parent_path().filename() == "node_modules")
            ++count;
        else if (it->path().filename() == "package.json" &&
                 it->path().parent_path().parent_path().parent_path().filename() == "node_modules" &&
                 it->path().parent_path().parent_path().filename().string().starts_with("@"))
            ++count;
    }
    return count;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string address = registry_address();
    if (address.empty()) {
        std::fprintf(stderr, "no usable npm registry address\n");
        return 1;
    }
    std::vector<double> ours;
    std::vector<double> npm;
    int our_packages = 0;
    int npm_packages = 0;
    for (int round = 0; round < rounds; ++round) {
        {
            talvaro::test_support::TempDir dir("talvaro-bench-ours");
            const auto started = Clock::now();
            const auto result = extract_with_deps(kSpec, dir.path() / "node_modules", PackageSource{address});
            ours.push_back(std::chrono::duration<double>(Clock::now() - started).count());
            if (!result) {
                std::fprintf(stderr, "our installation failed: %s\n", result.error().display().c_str());
                return 1;
            }
            our_packages = count_packages(dir.path() / "node_modules");
        }
        {
            talvaro::test_support::TempDir dir("talvaro-bench-npm");
            fs::create_directories(dir.path() / "project");
            talvaro::core::SpawnOptions options{.program = "npm",
                                                .args = {"install", "--no-audit", "--no-fund", "--loglevel=error",
                                                         "--cache", (dir.path() / "cache").string(), "--registry",
                                                         address + "/", "--prefix", (dir.path() / "project").string(),
                                                         kSpec}};
            options.pipe_stdin = false;
            const auto started = Clock::now();
            const auto output = talvaro::core::run_to_end(options);
            npm.push_back(std::chrono::duration<double>(Clock::now() - started).count());
            if (!output || !output->status.success()) {
                std::fprintf(stderr, "npm install failed: %s\n", output ? output->stderr_text.c_str() : "no start");
                return 1;
            }
            npm_packages = count_packages(dir.path() / "project" / "node_modules");
        }
        std::printf("round %d: ours %.2f s, npm install %.2f s\n", round + 1, ours.back(), npm.back());
    }
    const double ours_median = median(ours);
    const double npm_median = median(npm);
    std::printf("%s from %s, %d rounds (empty folder, empty cache each time)\n", kSpec, address.c_str(), rounds);
    std::printf("ours:        median %.2f s, %d packages\n", ours_median, our_packages);
    std::printf("npm install: median %.2f s, %d packages\n", npm_median, npm_packages);
    std::printf("ratio ours / npm: %.2f\n", ours_median / npm_median);
    return 0;
}
