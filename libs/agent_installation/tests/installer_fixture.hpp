#pragma once

// Stand-ins for the installer's tests: a small Codex adapter entry file with the four adjusted
// passages (as published and as adjusted, written out independently), a managed Node.js runtime
// made of shell scripts, and a fake registry holding the two npm products.

#include "agent_installation/installer/strategies/codex_acp_sandbox_policy.hpp"
#include "agent_installation/installer/types.hpp"
#include "registry_fixture.hpp"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agent_installation::testing {

std::string sha256_of(std::string_view bytes);

// Collects the progress points an installation reports, in order.
class ProgressRecorder {
public:
    // Install options whose progress lands here.
    InstallOptions options();
    std::vector<int> points() const;

private:
    mutable std::mutex mutex_;
    std::vector<int> points_;
};

// The stand-in adapter before and after its adjustment, and the digests of both.
const std::string& published_adapter();
const std::string& adjusted_adapter();
CodexAdapterDigests fixture_digests();

// <runtime>/bin/node answering --version with v22.23.4 and `npm-cli.js config get registry` with
// `registry` (an npm that names that registry); lib/node_modules/npm/bin/npm-cli.js beside it.
void write_stub_node_runtime(const std::filesystem::path& runtime_directory, std::string_view registry = "");
// The same runtime as a Node.js release archive, and its release served on `server` under /dist.
std::string stub_node_archive(std::string_view registry);
void serve_node_release(TestHttpServer& server, std::string_view registry);

// The Codex packages at their pinned versions (the adapter's entry file: `adapter`), and the
// Claude packages, on the fake registry.
void publish_codex(FakeRegistry& registry, const std::string& adapter = published_adapter());
void publish_claude(FakeRegistry& registry);

}  // namespace talvaro::agent_installation::testing
