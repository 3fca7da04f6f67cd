#include "agent_runtimes/claude/detail/claude_permission_handler.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "permission_request_support.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talvaro::agent_runtimes::claude::claude_permission_handler_test {
namespace {

using namespace permission_request_support;

// A canonical workspace with a git repository, a read-only directory, Claude configuration
// names, a link to outside and one to its ".claude" folder; a shared directory beside it.
class ClaudeTree : public ::testing::Test {
protected:
    ClaudeTree() : base_(fs::canonical(dir_.path())), workspace_(base_ / "workspace"), shared_(base_ / "shared")
    {
        for (const auto* folder : {"src", "sub/.claude", ".claude/agents", ".git/objects", "readonly", "docs"})
            fs::create_directories(workspace_ / folder);
        fs::create_directories(shared_);
        fs::create_directories(base_ / "outside");
        test_support::write_file(workspace_ / "notes.md", "n");
        test_support::write_file(workspace_ / ".git/objects/ab", "o");
        test_support::write_file(workspace_ / "readonly/config", "c");
        fs::create_directory_symlink(base_ / "outside", workspace_ / "out");
        fs::create_directory_symlink(workspace_ / ".claude", workspace_ / "configuration");
    }

    std::string at(const std::string& relative) const { return (workspace_ / relative).string(); }
    std::vector<fs::path> roots() const { return {workspace_, shared_}; }
    std::vector<fs::path> git_metadata() const { return {workspace_ / ".git"}; }
    std::vector<fs::path> read_only() const { return {workspace_ / "readonly"}; }
    std::vector<fs::path> protected_paths() const { return {workspace_ / ".git", workspace_ / "readonly"}; }

    static AgentPermissionRequest request(std::optional<json> kind, std::optional<json> raw_input, std::int64_t id = 1)
    {
        return tool_call_request(std::move(kind), std::move(raw_input), id);
    }

    test_support::TempDir dir_;
    fs::path base_;
    fs::path workspace_;
    fs::path shared_;
};

TEST_F(ClaudeTree, ThePredicateKeepsEachToolInsideTheWorkspacePolicy)
{
    struct Case {
        std::string name;
        std::optional<json> kind;
        std::optional<json> raw_input;
        bool allowed;
    };
    const Case cases[] = {
        // Changes.
        {"edit of an existing file", "edit", json{{"file_path", at("notes.md")}}, true},
        {"edit of a new file", "edit", json{{"file_path", at("src/new.cpp")}}, true},
        {"edit of a notebook", "edit", json{{"notebook_path", at("docs/n.ipynb")}}, true},
        {"edit in the shared directory", "edit", json{{"file_path", (shared_ / "x.txt").string()}}, true},
        {"edit of a name that only starts like .claude", "edit", json{{"file_path", at(".claudex/x")}}, true},
        {"a null file_path hides the notebook path", "edit",
         json{{"file_path", nullptr}, {"notebook_path", at("docs/n.ipynb")}}, false},
        {"edit without a path", "edit", json::object(), false},
        {"edit without input", "edit", std::nullopt, false},
        {"edit of a relative path", "edit", json{{"file_path", "notes.md"}}, false},
        {"edit through ..", "edit", json{{"file_path", at("src/../notes.md")}}, false},
        {"edit outside every root", "edit", json{{"file_path", (base_ / "outside/x").string()}}, false},
        {"edit under a link to outside", "edit", json{{"file_path", at("out/x")}}, false},
        {"edit below .claude in a subdirectory", "edit", json{{"file_path", at("sub/.claude/settings.json")}}, false},
        {"edit below the workspace's .claude", "edit", json{{"file_path", at(".claude/agents/a.md")}}, false},
        {"edit through a link to .claude", "edit", json{{"file_path", at("configuration/agents/a.md")}}, false},
        {"edit of .mcp.json", "edit", json{{"file_path", at(".mcp.json")}}, false},
        {"edit in git metadata", "edit", json{{"file_path", at(".git/objects/ab")}}, false},
        {"edit of a new file in git metadata", "edit", json{{"file_path", at(".git/index.lock")}}, false},
        {"edit of a read-only path", "edit", json{{"file_path", at("readonly/config")}}, false},
        // Reads.
        {"read of a file", "read", json{{"file_path", at("notes.md")}}, true},
        {"read in git metadata", "read", json{{"file_path", at(".git/objects/ab")}}, true},
        {"read of a read-only path", "read", json{{"file_path", at("readonly/config")}}, true},
        {"read of .mcp.json in a subdirectory", "read", json{{"file_path", at("docs/.mcp.json")}}, false},
        {"read of the workspace's .mcp.json", "read", json{{"file_path", at(".mcp.json")}}, false},
        {"read below .claude", "read", json{{"file_path", at(".claude/agents/a.md")}}, false},
        {"read outside", "read", json{{"file_path", (base_ / "outside/x").string()}}, false},
        // Fetches.
        {"fetch of an https address", "fetch", json{{"url", "https://example.test/a"}}, true},
        {"fetch of an http address", "fetch", json{{"url", "http://example.test/a"}}, true},
        {"fetch of an empty search", "fetch", json{{"query", ""}}, true},
        {"a search beside an ftp address", "fetch", json{{"url", "ftp://example.test"}, {"query", "q"}}, true},
        {"fetch of an ftp address", "fetch", json{{"url", "ftp://example.test/a"}}, false},
        {"the scheme in capitals", "fetch", json{{"url", "HTTPS://example.test"}}, false},
        {"an address that is no text", "fetch", json{{"url", 5}}, false},
        {"fetch without input", "fetch", std::nullopt, false},
        // Commands.
        {"a command", "execute", json{{"command", "ls"}}, true},
        {"the sandbox switch as text", "execute", json{{"command", "ls"}, {"dangerouslyDisableSandbox", "true"}}, true},
        {"the sandbox switch off", "execute", json{{"command", "ls"}, {"dangerouslyDisableSandbox", false}}, true},
        {"the sandbox switch null", "execute", json{{"command", "ls"}, {"dangerouslyDisableSandbox", nullptr}}, true},
        {"the sandbox disabled", "execute", json{{"command", "ls"}, {"dangerouslyDisableSandbox", true}}, false},
        {"a command that is no text", "execute", json{{"command", json::array({"ls"})}}, false},
        {"raw input that is text", "execute", json("ls"), false},
        {"no command", "execute", json::object(), false},
        // Other kinds.
        {"delete", "delete", json{{"file_path", at("notes.md")}}, false},
        {"a kind in capitals", "EDIT", json{{"file_path", at("notes.md")}}, false},
        {"a kind that is no text", 5, json{{"file_path", at("notes.md")}}, false},
        {"no kind", std::nullopt, json{{"file_path", at("notes.md")}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(claude_request_allowed(request(c.kind, c.raw_input), roots(), protected_paths()), c.allowed);
    }
}

TEST_F(ClaudeTree, FileAllowedAnswersForOneRoot)
{
    const json input{{"file_path", (shared_ / "x.txt").string()}};
    EXPECT_TRUE(file_allowed(input, shared_, {}, true));
    EXPECT_FALSE(file_allowed(input, workspace_, {}, true));
    // A read is not held back by a protected path; a change is.
    const json metadata{{"file_path", at(".git/objects/ab")}};
    EXPECT_TRUE(file_allowed(metadata, workspace_, protected_paths(), false));
    EXPECT_FALSE(file_allowed(metadata, workspace_, protected_paths(), true));
    EXPECT_TRUE(file_allowed(metadata, workspace_, {}, true));
}

TEST_F(ClaudeTree, ACommandRunsInTheWorkingDirectoryWhateverItAskedFor)
{
    const std::string cwd = workspace_.string();
    struct Case {
        std::string name;
        std::optional<json> kind;
        std::optional<json> raw_input;
        std::optional<std::string> working_directory;
        std::optional<json> expected;
    };
    const Case cases[] = {
        {"another cwd is replaced", "execute", json{{"command", "ls"}, {"cwd", "/elsewhere"}}, cwd,
         json{{"command", "ls"}, {"cwd", cwd}}},
        {"a missing cwd is added", "execute", json{{"command", "ls"}}, cwd, json{{"command", "ls"}, {"cwd", cwd}}},
        {"raw input that is text stays", "execute", json("ls"), cwd, json("ls")},
        {"no raw input stays", "execute", std::nullopt, cwd, std::nullopt},
        {"another kind stays", "edit", json{{"cwd", "/elsewhere"}}, cwd, json{{"cwd", "/elsewhere"}}},
        {"no working directory", "execute", json{{"command", "ls"}, {"cwd", "/x"}}, std::nullopt,
         json{{"command", "ls"}, {"cwd", "/x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = request(c.kind, c.raw_input);
        execute_in_working_directory(changed, c.working_directory);
        EXPECT_EQ(changed.tool_call.raw_input, c.expected);
    }
}

// The handler against a real broker: what reaches the Host, and what the agent is answered.
class ClaudeHandler : public ClaudeTree {
protected:
    ClaudeHandler()
    {
        subscription_ =
            broker_.on_pending([this](PendingPermissionRequest pending) { pending_.push_back(std::move(pending)); });
    }
    std::shared_ptr<const agent_client::PermissionHandler> handler(std::vector<fs::path> roots)
    {
        return claude_permission_handler_with_git(roots, git_metadata(), read_only(), broker_);
    }
    PermissionResponder responder()
    {
        return PermissionResponder([this](std::string id) { answers_.push_back("select:" + id); },
                                   [this] { answers_.push_back("cancel"); });
    }

    AgentInteractionBroker broker_{std::make_shared<logging::CapturingMainLog>()};
    std::vector<PendingPermissionRequest> pending_;
    agent_client::UnsubscribeHandle subscription_;
    std::vector<std::string> answers_;
};

TEST_F(ClaudeHandler, BringsACommandToTheHostToRunInTheWorkspace)
{
    (*handler(roots()))(request("execute", json{{"command", "make"}, {"cwd", "/tmp"}}), responder());
    ASSERT_EQ(pending_.size(), 1u);
    EXPECT_EQ(pending_[0].tool_call.raw_input, (json{{"command", "make"}, {"cwd", workspace_.string()}}));
    EXPECT_TRUE(broker_.submit(pending_[0].id, "once"));
    EXPECT_EQ(answers_, std::vector<std::string>{"select:once"});
}

TEST_F(ClaudeHandler, CancelsWithoutAskingWhatThePolicyRefuses)
{
    fs::create_directory_symlink(workspace_, base_ / "alias");
    struct Case {
        std::string name;
        std::vector<fs::path> roots;
        AgentPermissionRequest request;
    };
    const Case cases[] = {
        {"a change in git metadata", roots(), request("edit", json{{"file_path", at(".git/objects/ab")}})},
        {"a change of a read-only path", roots(), request("edit", json{{"file_path", at("readonly/config")}})},
        {"a command outside the sandbox", roots(),
         request("execute", json{{"command", "ls"}, {"dangerouslyDisableSandbox", true}})},
        {"a workspace reached through a link",
         {base_ / "alias", shared_},
         request("read", json{{"file_path", at("notes.md")}})},
        {"a read without roots", {}, request("read", json{{"file_path", at("notes.md")}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answers_.clear();
        (*handler(c.roots))(c.request, responder());
        EXPECT_EQ(answers_, std::vector<std::string>{"cancel"});
        EXPECT_TRUE(pending_.empty());
    }
}

TEST_F(ClaudeHandler, AnApprovalAfterTheFolderBecameALinkToClaudeConfigurationIsCancelled)
{
    (*handler(roots()))(request("edit", json{{"file_path", at("src/new.cpp")}}), responder());
    ASSERT_EQ(pending_.size(), 1u);
    fs::remove_all(workspace_ / "src");
    fs::create_directory_symlink(workspace_ / ".claude", workspace_ / "src");
    EXPECT_TRUE(broker_.submit(pending_[0].id, "once"));
    EXPECT_EQ(answers_, std::vector<std::string>{"cancel"});
}

}  // namespace
}  // namespace talvaro::agent_runtimes::claude::claude_permission_handler_test
