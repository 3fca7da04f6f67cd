/*
 * Pins the session defaults of each agent product and, for Claude Code, the exact settings
 * document with its sandbox and permission rules. The document is compared with a golden text,
 * then passed through authorize_workspace and authorize_shared_directories, which widen it in
 * place by appending to its arrays. Array order is part of what is checked, so a reordered entry
 * fails as a missing one does. The last tests check how the list of remote command rules, which
 * also fills the document's "ask" array, is put together.
 */
#include "agent_runtimes/agent_session_configuration.hpp"
#include "agent_runtimes/claude/detail/claude_model_settings.hpp"
#include "support/environment_variable.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agent_runtimes::agent_session_configuration_test {
namespace {

// One product with the defaults expected for it. The string_view is given string literals, which
// outlive the table.
struct Case {
    domain::AgentProductName product;
    std::string_view session_mode_id;
    InstructionMode instruction_mode;
};

constexpr Case kCases[] = {
    {domain::AgentProductName::ClaudeCode, "acceptEdits", InstructionMode::Append},
    {domain::AgentProductName::Codex, "agent", InstructionMode::Override},
    {domain::AgentProductName::GrokBuild, "default", InstructionMode::Rules},
};

TEST(ProductSessionDefaults, NameEachProductsModeAndInstructionMode)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.session_mode_id);
        const auto defaults = agent_session_configuration::product_defaults(c.product);
        EXPECT_EQ(defaults.session_mode_id, c.session_mode_id);
        EXPECT_EQ(defaults.instruction_mode, c.instruction_mode);
        // The settings document is present for Claude Code and absent for the other products,
        // which is why the widening functions take an optional.
        EXPECT_EQ(defaults.claude_code.has_value(), c.product == domain::AgentProductName::ClaudeCode);
        EXPECT_FALSE(defaults.disable_built_in_tools.has_value());
    }
}

using nlohmann::json;

// The Claude Code settings document as a member without shared directories or toolchain paths
// gets it, "@TMP@" standing for the temporary directory.
constexpr std::string_view kGoldenClaudeDocument = R"golden({
  "options": {
    "sandbox": {
      "allowUnsandboxedCommands": false,
      "autoAllowBashIfSandboxed": true,
      "enabled": true,
      "excludedCommands": [],
      "failIfUnavailable": true,
      "filesystem": {
        "allowRead": ["/bin", "/sbin", "/usr", "/lib", "/lib64", "/dev", "/etc"],
        "allowWrite": [],
        "denyRead": ["/"],
        "denyWrite": ["@TMP@", "./.claude", "./.mcp.json"]
      },
      "network": {
        "allowAllUnixSockets": false,
        "allowLocalBinding": false,
        "allowUnixSockets": [],
        "allowedDomains": ["*"],
        "deniedDomains": ["localhost", "*.localhost", "127.0.0.1", "0.0.0.0", "169.254.169.254", "[::1]", "[::]"],
        "strictAllowlist": true
      }
    },
    "settingSources": [],
    "settings": {
      "disableAllHooks": true,
      "modelPicker": @PICKER@,
      "permissions": {
        "allow": ["WebFetch", "WebSearch", "Bash"],
        "ask": [
          "Bash(git push *)",
          "Bash(git -C * push *)",
          "Bash(git -C * push)",
          "Bash(git -c * push *)",
          "Bash(git -c * push)",
          "Bash(git fetch *)",
          "Bash(git -C * fetch *)",
          "Bash(git -C * fetch)",
          "Bash(git -c * fetch *)",
          "Bash(git -c * fetch)",
          "Bash(git pull *)",
          "Bash(git -C * pull *)",
          "Bash(git -C * pull)",
          "Bash(git -c * pull *)",
          "Bash(git -c * pull)",
          "Bash(git clone *)",
          "Bash(git -C * clone *)",
          "Bash(git -C * clone)",
          "Bash(git -c * clone *)",
          "Bash(git -c * clone)",
          "Bash(git ls-remote *)",
          "Bash(git -C * ls-remote *)",
          "Bash(git -C * ls-remote)",
          "Bash(git -c * ls-remote *)",
          "Bash(git -c * ls-remote)",
          "Bash(git submodule add *)",
          "Bash(git -C * submodule add *)",
          "Bash(git -C * submodule add)",
          "Bash(git -c * submodule add *)",
          "Bash(git -c * submodule add)",
          "Bash(git submodule update *)",
          "Bash(git -C * submodule update *)",
          "Bash(git -C * submodule update)",
          "Bash(git -c * submodule update *)",
          "Bash(git -c * submodule update)",
          "Bash(git submodule foreach *)",
          "Bash(git -C * submodule foreach *)",
          "Bash(git -C * submodule foreach)",
          "Bash(git -c * submodule foreach *)",
          "Bash(git -c * submodule foreach)",
          "Bash(git send-email *)",
          "Bash(git -C * send-email *)",
          "Bash(git -C * send-email)",
          "Bash(git -c * send-email *)",
          "Bash(git -c * send-email)",
          "Bash(git remote update *)",
          "Bash(git -C * remote update *)",
          "Bash(git -C * remote update)",
          "Bash(git -c * remote update *)",
          "Bash(git -c * remote update)",
          "Bash(git remote prune *)",
          "Bash(git -C * remote prune *)",
          "Bash(git -C * remote prune)",
          "Bash(git -c * remote prune *)",
          "Bash(git -c * remote prune)",
          "Bash(git remote show *)",
          "Bash(git -C * remote show *)",
          "Bash(git -C * remote show)",
          "Bash(git -c * remote show *)",
          "Bash(git -c * remote show)",
          "Bash(gh *)"
        ],
        "defaultMode": "acceptEdits",
        "deny": [],
        "disableBypassPermissionsMode": "disable"
      }
    },
    "strictMcpConfig": true
  }
})golden";

// Fills the two placeholders and parses the result. The template is not valid JSON before that,
// because @PICKER@ stands unquoted where a whole JSON value goes, while @TMP@ sits inside quotes
// and so needs a path without characters that JSON escapes. The lengths 5 and 8 are those of the
// placeholders and must change with them. If a placeholder is gone from the template, find gives
// npos and replace throws std::out_of_range.
json golden_document(const std::string& temporary_directory)
{
    std::string text(kGoldenClaudeDocument);
    text.replace(text.find("@TMP@"), 5, temporary_directory);
    text.replace(text.find("@PICKER@"), 8, claude::managed_model_picker().dump());
    return json::parse(text);
}

TEST(ClaudeDefaults, EqualTheGoldenDocument)
{
    test_support::TempDir temporary;
    // Has to be set before the defaults are built, because the first denyWrite entry is the
    // temporary directory.
    test_support::ScopedEnvironmentVariable tmpdir("TMPDIR", temporary.path().string());
    const json document = agent_session_configuration::claude_defaults();
    // Both sides are dumped with sorted object keys, so key order in the golden text does not
    // matter but array order does. Comparing indented text lets a failure show the lines that
    // differ.
    EXPECT_EQ(document.dump(2), golden_document(temporary.path().string()).dump(2));
    const auto& ask = document["options"]["settings"]["permissions"]["ask"];
    ASSERT_EQ(ask.size(), 61u);
    EXPECT_EQ(ask.front(), "Bash(git push *)");
    EXPECT_EQ(ask.back(), "Bash(gh *)");
    EXPECT_EQ(document["options"]["sandbox"]["filesystem"]["allowRead"].size(), 7u);
    // Built by a second call under the same TMPDIR; otherwise the two documents would differ in
    // denyWrite.
    EXPECT_EQ(agent_session_configuration::product_defaults(domain::AgentProductName::ClaudeCode).claude_code,
              document);
}

// Byte order puts capitals before small letters, so "settingSources" precedes "settings": they
// first differ at S (0x53) against s (0x73). An order that ignores case would also put them this
// way round, since "o" sorts before the end of neither; the quotes in the search keep one key from
// matching inside the other.
TEST(ClaudeDefaults, AreSerialisedWithTheirKeysInByteOrder)
{
    const std::string text = agent_session_configuration::claude_defaults().dump();
    EXPECT_LT(text.find("\"sandbox\""), text.find("\"settingSources\""));
    EXPECT_LT(text.find("\"settingSources\""), text.find("\"settings\""));
    EXPECT_LT(text.find("\"settings\""), text.find("\"strictMcpConfig\""));
}

TEST(ClaudeDocumentWidening, GivesTheWorkspaceSharedDirectoriesAndToolchainPathsTheirPlaces)
{
    test_support::TempDir temporary;
    test_support::ScopedEnvironmentVariable tmpdir("TMPDIR", temporary.path().string());
    std::optional<json> document = agent_session_configuration::claude_defaults();
    // The workspace is appended to allowRead, and the CLAUDE_CONFIG_DIR value to denyWrite. This
    // call comes first, so its entries stand before those of the next one.
    agent_session_configuration::authorize_workspace(document, "/data/agent-workspaces/w",
                                                     {{"CLAUDE_CONFIG_DIR", "/data/agent-runtimes/claude/config"}});
    // Shared directories go to allowRead and allowWrite; toolchain paths go to allowRead and
    // denyWrite, so they can be read but not changed. allowRead thus grows from 7 entries to 7 + 1
    // + 2 + 2 = 12, and denyWrite from 3 to 3 + 1 + 2 = 6.
    agent_session_configuration::authorize_shared_directories(document, {"/home/ada/project", "/srv/shared"},
                                                              {"/opt/tools", "/usr/local/node"});
    const json& filesystem = (*document)["options"]["sandbox"]["filesystem"];
    EXPECT_EQ(filesystem["allowRead"],
              json({"/bin", "/sbin", "/usr", "/lib", "/lib64", "/dev", "/etc", "/data/agent-workspaces/w",
                    "/home/ada/project", "/srv/shared", "/opt/tools", "/usr/local/node"}));
    EXPECT_EQ(filesystem["allowWrite"], json({"/home/ada/project", "/srv/shared"}));
    EXPECT_EQ(filesystem["denyWrite"],
              json({temporary.path().string(), "./.claude", "./.mcp.json", "/data/agent-runtimes/claude/config",
                    "/opt/tools", "/usr/local/node"}));
    // Each toolchain path gives two rules, one for the path itself and one for what lies below it.
    // The absolute path gets one more slash in front, so /opt/tools becomes //opt/tools.
    EXPECT_EQ(
        (*document)["options"]["settings"]["permissions"]["deny"],
        json({"Edit(//opt/tools)", "Edit(//opt/tools/**)", "Edit(//usr/local/node)", "Edit(//usr/local/node/**)"}));
}

TEST(ClaudeDocumentWidening, OfAMemberWithNothingSharedAddsOnlyTheWorkspace)
{
    std::optional<json> document = agent_session_configuration::claude_defaults();
    agent_session_configuration::authorize_workspace(document, "/w", {});
    agent_session_configuration::authorize_shared_directories(document, {}, {});
    const json& filesystem = (*document)["options"]["sandbox"]["filesystem"];
    // The 7 default entries plus the workspace.
    EXPECT_EQ(filesystem["allowRead"].size(), 8u);
    EXPECT_EQ(filesystem["allowRead"].back(), "/w");
    EXPECT_TRUE(filesystem["allowWrite"].empty());
    // With no CLAUDE_CONFIG_DIR in the environment, the last entry is expected to be a JSON null,
    // where the defaults end with "./.mcp.json".
    EXPECT_TRUE(filesystem["denyWrite"].back().is_null());
    EXPECT_TRUE((*document)["options"]["settings"]["permissions"]["deny"].empty());
}

// Products other than Claude Code have no document, and widening must neither create one nor fail,
// even when there are paths to add.
TEST(ClaudeDocumentWidening, LeavesAnAbsentDocumentAbsent)
{
    std::optional<json> document;
    agent_session_configuration::authorize_workspace(document, "/w", {{"CLAUDE_CONFIG_DIR", "/c"}});
    agent_session_configuration::authorize_shared_directories(document, {"/s"}, {"/opt/tools"});
    EXPECT_FALSE(document);
}

TEST(RemoteCommandRules, AreSixtyOnePatternsInOrder)
{
    const auto rules = agent_session_configuration::remote_command_rules();
    ASSERT_EQ(rules.size(), 61u);
    EXPECT_EQ(rules.front(), "Bash(git push *)");
    // Each git command takes five entries, so the second command starts at index 5.
    EXPECT_EQ(rules[5], "Bash(git fetch *)");
    EXPECT_EQ(rules.back(), "Bash(gh *)");
}

// The -C and -c forms need patterns of their own because those options put an argument between
// "git" and the subcommand, where a pattern such as "git push *" no longer fits. Each of them
// comes with and without trailing arguments, while the plain form has one pattern. Twelve commands
// give 12 * 5 = 60 rules, and the single gh rule at the end makes 61.
TEST(RemoteCommandRules, GiveFivePatternsPerGitCommandInTheirOrder)
{
    const std::vector<std::string_view> commands = {
        "push",
        "fetch",
        "pull",
        "clone",
        "ls-remote",
        "submodule add",
        "submodule update",
        "submodule foreach",
        "send-email",
        "remote update",
        "remote prune",
        "remote show",
    };
    const auto rules = agent_session_configuration::remote_command_rules();
    ASSERT_EQ(rules.size(), commands.size() * 5 + 1);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const std::string c(commands[i]);
        SCOPED_TRACE(c);
        const std::vector<std::string> expected = {
            "Bash(git " + c + " *)",      "Bash(git -C * " + c + " *)", "Bash(git -C * " + c + ")",
            "Bash(git -c * " + c + " *)", "Bash(git -c * " + c + ")",
        };
        // Command i owns the entries from i * 5 up to, but not including, i * 5 + 5: "pull" has i
        // = 2 and owns 10 to 14. The size check above keeps these slices within the list.
        EXPECT_EQ(std::vector<std::string>(rules.begin() + static_cast<std::ptrdiff_t>(i * 5),
                                           rules.begin() + static_cast<std::ptrdiff_t>(i * 5 + 5)),
                  expected);
    }
}

TEST(RemoteCommandRules, SpellThePushEntriesAndKeepTheBlankOfTwoWordCommands)
{
    const auto rules = agent_session_configuration::remote_command_rules();
    const std::vector<std::string> push(rules.begin(), rules.begin() + 5);
    EXPECT_EQ(push,
              (std::vector<std::string>{"Bash(git push *)", "Bash(git -C * push *)", "Bash(git -C * push)",
                                        "Bash(git -c * push *)", "Bash(git -c * push)"}));
    // "submodule add" is the sixth command, so its rules start at 5 * 5 = 25.
    EXPECT_EQ(rules[25], "Bash(git submodule add *)");
}

}  // namespace
}  // namespace talvaro::agent_runtimes::agent_session_configuration_test
