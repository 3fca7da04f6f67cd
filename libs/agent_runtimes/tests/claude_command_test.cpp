#include "agent_runtimes/claude/claude_command.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace talvaro::agent_runtimes::claude::claude_command_test {
namespace {

namespace fs = std::filesystem;

const fs::path kNode = "/opt/talvaro/node/bin/node";

fs::path entry_script(const fs::path& data_dir)
{
    return data_dir / "agents/claude/node_modules/@agentclientprotocol/claude-agent-acp/dist/index.js";
}

void write_with_parents(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    test_support::write_file(path, "// adapter");
}

TEST(ResolveClaudeCommand, RunsTheInstalledEntryScriptWithTheManagedNode)
{
    test_support::TempDir dir;
    write_with_parents(entry_script(dir.path()));
    const auto command = resolve_claude_command(dir.path(), kNode);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->program, kNode.string());
    EXPECT_EQ(command->arguments, std::vector<std::string>{entry_script(dir.path()).string()});
}

TEST(ResolveClaudeCommand, FindsNothingWithoutARegularEntryScript)
{
    struct Case {
        std::string name;
        void (*prepare)(const fs::path& data_dir);
    };
    const Case cases[] = {
        {"nothing installed", [](const fs::path&) {}},
        {"the entry script is a directory", [](const fs::path& d) { fs::create_directories(entry_script(d)); }},
        {"only the package folder",
         [](const fs::path& d) { fs::create_directories(entry_script(d).parent_path().parent_path()); }},
        {"the package under another product",
         [](const fs::path& d) {
             write_with_parents(d / "agents/codex/node_modules/@agentclientprotocol/claude-agent-acp/dist/index.js");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        c.prepare(dir.path());
        EXPECT_FALSE(resolve_claude_command(dir.path(), kNode));
    }
}

}  // namespace
}  // namespace talvaro::agent_runtimes::claude::claude_command_test
