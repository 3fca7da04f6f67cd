// Installs the pinned Codex adapter with its whole dependency tree twice over, from the registry
// this machine's npm names: once with our client, once with `npm install` into an empty folder
// with an empty cache, and prints both times and their ratio. Not run by CTest: it downloads from
// the real registry. Usage: talvaro_agent_installation_benchmark [rounds=3]
//
// With "sizes [specifier...]" instead, it installs the given specs (by default the pinned trees of the
// Claude and Codex products) and prints, for every package installed, the size of its package
// document, its version document and its tarball, largest first: what the HTTP client's bounds
// must leave room for.

#include "agent_installation/installer/utils/detail/extract_package.hpp"
#include "agent_installation/installer/utils/detail/npm_registry_address.hpp"
#include "agent_installation/installer/utils/detail/npm_registry_client.hpp"
#include "agent_installation/installer/utils/npm_registry_types.hpp"
#include "core/file.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "support/temp_dir.hpp"

#include <nlohmann/json.hpp>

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

// An exact version, so both installers start from the same root package in each round.
constexpr const char* kSpec = "@agentclientprotocol/codex-acp@2.6.0";

// Gives an empty string when no usable address is found, which main treats as a reason to stop. A
// non-empty environment variable settles the matter: if its value is rejected, npm is not asked
// instead.
std::string registry_address()
{
    if (const char* configured = std::getenv("npm_config_registry"); configured && *configured)
        return checked_registry_address(configured).value_or("");
    // Run through `timeout`, so an npm that hangs is ended after 20 seconds and counts as a
    // failure.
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
    // If the folder cannot be opened, the iterator starts out equal to the end iterator and the
    // count is 0.
    for (auto it = fs::recursive_directory_iterator(modules, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (error)
            break;
        // Looks at the folder above the package: node_modules/a/package.json counts here, and
        // node_modules/@s/a/package.json in the branch below. The "@" test there keeps out files
        // such as node_modules/a/lib/package.json, which lie just as deep.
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

// A size stays 0 when its document or tarball could not be fetched, so such a package sorts to the
// end of that list.
struct Sizes {
    std::string package;
    std::size_t packument = 0;
    std::size_t manifest = 0;
    std::size_t tarball = 0;
};

// Every package.json one or two levels below node_modules (a scope's packages included).
std::vector<std::pair<std::string, std::string>> installed_packages(const fs::path& modules)
{
    std::vector<std::pair<std::string, std::string>> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(modules, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (error)
            break;
        // Depth counts from 0 for entries directly in node_modules, so a/package.json has depth 1
        // and @s/a/package.json depth 2. Packages in a nested node_modules lie deeper and are left
        // out, unlike in count_packages.
        if (it->path().filename() != "package.json" || it.depth() > 2)
            continue;
        const auto text = talvaro::core::read_file(it->path());
        // A failed read is turned into the same error type as a failed parse, so the one check
        // below skips both.
        const auto document = text ? talvaro::core::parse_json(*text) : std::unexpected(talvaro::core::JsonError{});
        if (!document)
            continue;
        const auto name = talvaro::core::get_string(*document, "name");
        const auto version = talvaro::core::get_string(*document, "version");
        // Both values are needed to build the registry addresses, so a package.json that lacks
        // either is passed over.
        if (name && version)
            found.emplace_back(std::string(*name), std::string(*version));
    }
    return found;
}

int print_sizes(const std::string& address, std::vector<std::string> specs)
{
    using namespace talvaro::agent_installation;
    // Bounds far above anything real, so that nothing measured is cut short.
    HttpClientSettings settings;
    // 4,294,967,296 here and 17,179,869,184 below. The shifted value has to be 64 bits wide, since
    // shifting a 32-bit int by 32 places is undefined.
    settings.document_size_limit = std::uint64_t{1} << 32;
    settings.download_size_limit = std::uint64_t{1} << 34;
    // Built after the limits are set, because it is given the settings here. The package source
    // below gets the same settings, so installing and measuring work under the same bounds.
    const HttpClient http(settings);
    if (specs.empty())
        specs = {
            "@agentclientprotocol/claude-agent-acp@0.106.0",
            "@agentclientprotocol/codex-acp@2.6.0",
            "@agentclientprotocol/sdk@2.4.0",
            "@openai/codex@0.166.0",
        };
    talvaro::test_support::TempDir dir("talvaro-bench-sizes");
    PackageSource source{address};
    source.http = settings;
    for (const auto& specifier : specs) {
        // The specs share one node_modules folder, so what is measured afterwards is their
        // combined tree.
        const auto result = extract_with_deps(specifier, dir.path() / "node_modules", source);
        // A pinned version the registry no longer serves is reported and left out.
        if (!result)
            std::fprintf(stderr, "installing %s failed: %s\n", specifier.c_str(), result.error().display().c_str());
    }
    std::vector<Sizes> all;
    for (const auto& [name, version] : installed_packages(dir.path() / "node_modules")) {
        Sizes sizes{name + "@" + version};
        const std::string base = address + "/" + registry_package_name(name);
        // Fetched again just for its size. A failed request is not reported; the size simply stays
        // 0.
        if (auto packument = http.get_ok(base, TransferKind::Document))
            sizes.packument = packument->size();
        if (auto manifest = http.get_ok(base + "/" + version, TransferKind::Document)) {
            sizes.manifest = manifest->size();
            // The tarball's address stands in the version document, so without a readable one the
            // tarball is not fetched either.
            if (auto parsed = parse_registry_manifest(*manifest))
                if (auto tarball = http.get_ok(parsed->dist.tarball, TransferKind::Download))
                    sizes.tarball = tarball->size();
        }
        all.push_back(std::move(sizes));
    }
    std::uintmax_t unpacked = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(dir.path(), error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        // is_regular_file follows symbolic links, so links are ruled out separately; otherwise a
        // linked file would be counted again under the link's name.
        if (!error && it->is_regular_file(error) && !it->is_symlink(error))
            unpacked += it->file_size(error);
    }
    std::printf("%zu packages from %s, %ju bytes unpacked\n", all.size(), address.c_str(), unpacked);
    // The same vector is sorted anew before each list, so each block of output has to follow its
    // own sort directly.
    std::sort(all.begin(), all.end(), [](const Sizes& a, const Sizes& b) { return a.packument > b.packument; });
    // The smaller of 5 and the number of packages, so a short or empty result is not read past its
    // end.
    for (std::size_t i = 0; i < std::min<std::size_t>(5, all.size()); ++i)
        std::printf("package document %12zu bytes  %s\n", all[i].packument, all[i].package.c_str());
    std::sort(all.begin(), all.end(), [](const Sizes& a, const Sizes& b) { return a.manifest > b.manifest; });
    for (std::size_t i = 0; i < std::min<std::size_t>(3, all.size()); ++i)
        std::printf("version document %12zu bytes  %s\n", all[i].manifest, all[i].package.c_str());
    std::sort(all.begin(), all.end(), [](const Sizes& a, const Sizes& b) { return a.tarball > b.tarball; });
    for (std::size_t i = 0; i < std::min<std::size_t>(5, all.size()); ++i)
        std::printf("tarball          %12zu bytes  %s\n", all[i].tarball, all[i].package.c_str());
    return 0;
}

// Takes a copy, so sorting leaves the caller's rounds in order. The list must not be empty. Three
// values give index 1, the middle one; four give index 2, the higher of the two in the middle.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const bool sizes = argc > 1 && std::string_view(argv[1]) == "sizes";
    // atoi gives 0 for text that is not a number, and max raises this to 1, so at least one round
    // runs and median() has a value to return. "5" gives 5 rounds, "abc" gives 1, and no argument
    // gives 3.
    const int rounds = argc > 1 && !sizes ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string address = registry_address();
    if (address.empty()) {
        std::fprintf(stderr, "no usable npm registry address\n");
        return 1;
    }
    // With "sizes" alone argc is 2, the range is empty, and print_sizes falls back to its own
    // list.
    if (sizes)
        return print_sizes(address, std::vector<std::string>(argv + 2, argv + argc));
    std::vector<double> ours;
    std::vector<double> npm;
    int our_packages = 0;
    int npm_packages = 0;
    for (int round = 0; round < rounds; ++round) {
        {
            // A new folder for each round, made before the clock starts, so that nothing is reused
            // and making it is not timed.
            talvaro::test_support::TempDir dir("talvaro-bench-ours");
            const auto started = Clock::now();
            const auto result = extract_with_deps(kSpec, dir.path() / "node_modules", PackageSource{address});
            // The time is taken before the result is checked and the packages are counted, so
            // neither is part of it.
            ours.push_back(std::chrono::duration<double>(Clock::now() - started).count());
            if (!result) {
                std::fprintf(stderr, "our installation failed: %s\n", result.error().display().c_str());
                return 1;
            }
            // Overwritten in each round, so the summary shows the count from the last one.
            our_packages = count_packages(dir.path() / "node_modules");
        }
        {
            talvaro::test_support::TempDir dir("talvaro-bench-npm");
            fs::create_directories(dir.path() / "project");
            // The cache lies inside this round's folder, so npm starts with nothing stored. Audit
            // and funding messages are switched off because they are not part of installing. The
            // registry is the one our client uses, so both sides download from the same place.
            talvaro::core::SpawnOptions options{.program = "npm",
                                                .args = {"install", "--no-audit", "--no-fund", "--loglevel=error",
                                                         "--cache", (dir.path() / "cache").string(), "--registry",
                                                         address + "/", "--prefix", (dir.path() / "project").string(),
                                                         kSpec}};
            options.pipe_stdin = false;
            const auto started = Clock::now();
            // Times the whole npm process, its start included, whereas our client runs inside this
            // one.
            const auto output = talvaro::core::run_to_end(options);
            npm.push_back(std::chrono::duration<double>(Clock::now() - started).count());
            // Two kinds of failure: no output object means that the process gave no result,
            // otherwise its exit status decides. Either one ends the benchmark, so the medians
            // never mix complete and failed rounds.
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
    // Below 1 our client was faster: 2 s against 4 s prints 0.50.
    std::printf("ratio ours / npm: %.2f\n", ours_median / npm_median);
    return 0;
}
