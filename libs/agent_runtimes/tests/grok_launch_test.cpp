/*
 * Checks what is prepared before Grok is started: the command line, the bash wrapper, and the
 * pinned rules in `config.toml`. The wrapper test installs the script and really runs it, passing
 * the environment entry it sets back to the test. The config tests first judge single entries with
 * `is_allowed_config_entry`, then let `pin_grok_config` work on a file that is missing, complete,
 * outdated or broken. `required_toolset` and `required_permission` serve as the expected tables
 * throughout, so the tests follow a change of the rules, while the golden file and the literal
 * rules do not.
 */
#include "agent_runtimes/grok/detail/grok_bash_environment.hpp"
#include "agent_runtimes/grok/detail/grok_shell_launcher.hpp"
#include "agent_runtimes/grok/grok_command.hpp"
#include "core/process.hpp"
#include "grok_test_support.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace talvaro::agent_runtimes::grok_test {
namespace {

using namespace grok;
using test_support::file_mode;
using test_support::read_file;
using test_support::write_file;

// Walks through the states of the install path: absent, a directory, and a link to a file. The
// link is accepted, and the command keeps the link's own path instead of that of its target.
TEST_F(GrokHomeTest, TheCommandIsTheInstalledExecutableWithItsFixedArguments)
{
    EXPECT_FALSE(resolve_grok_command(root_));
    fs::create_directories(root_ / "agents/grok-build/grok");
    EXPECT_FALSE(resolve_grok_command(root_)) << "a directory is no executable";
    // The empty directory has to go first, because a link cannot be created where something
    // already exists.
    fs::remove(root_ / "agents/grok-build/grok");
    write_file(root_ / "real-grok", "#!/bin/sh\n");
    fs::create_symlink(root_ / "real-grok", root_ / "agents/grok-build/grok");
    const auto command = resolve_grok_command(root_);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->program, (root_ / "agents/grok-build/grok").string());
    // Compared as a whole list, so the order of the arguments counts as well.
    EXPECT_EQ(command->arguments,
              (std::vector<std::string>{"--sandbox", "talvaro", "--disallowed-tools", "run_terminal_command", "--allow",
                                        "WebFetch", "agent", "--no-leader", "stdio"}));
}

TEST(GrokShellScript, QuotesTheHomeAndOmitsItWhenAbsent)
{
    EXPECT_EQ(grok_shell_script(std::nullopt), "#!/bin/bash\nexec /bin/bash --noprofile --norc \"$@\"\n");
    // A single quote cannot stand inside a single-quoted shell string. It is therefore written as
    // '\'': close the string, add an escaped quote, open it again, so that o'neil becomes
    // 'o'\''neil'.
    EXPECT_EQ(grok_shell_script("/Users/o'neil"),
              "#!/bin/bash\nexport HOME='/Users/o'\\''neil'\nexec /bin/bash --noprofile --norc \"$@\"\n");
}

TEST_F(GrokHomeTest, TheWrapperRunsRealBashWithTheGivenHomeAndArgumentsIntact)
{
    struct Case {
        std::string_view name;
        std::optional<std::string> home_value;
        std::string expected_home;
    };
    // The second home contains text that a shell would expand or split outside single quotes; it
    // must come out letter for letter. The third writes no export line, so the caller's HOME
    // passes through.
    const Case cases[] = {
        {"a quote in the home", "/Users/o'neil", "/Users/o'neil"},
        {"blanks, dollars and quotes", "/h/a b/$HOME/\"x\"/'y'", "/h/a b/$HOME/\"x\"/'y'"},
        {"no home given", std::nullopt, "/from/the/caller"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        agent_client::EnvironmentMap environment;
        // All cases install into the same home, so from the second one on an existing wrapper has
        // to be replaced.
        ASSERT_TRUE(install_grok_shell(home_, c.home_value, environment).has_value());
        // Resolves links in the path, so that it is spelled the same way as the value stored in
        // GROK_SHELL.
        const auto wrapper = fs::canonical(home_ / "talvaro-shell/bash");
        EXPECT_EQ(environment.at("GROK_SHELL"), wrapper.string());
        EXPECT_EQ(file_mode(wrapper), 0755);
        EXPECT_EQ(read_file(wrapper), grok_shell_script(c.home_value));

        core::SpawnOptions run;
        run.program = wrapper.string();
        // With `-c`, bash takes "name" as $0 and the remaining three as "$@". printf repeats its
        // format for each argument, which ends every value with a bar and makes a wrongly split
        // argument visible.
        run.args = {"-c", "printf '%s|' \"$HOME\" \"$@\"", "name", "a b", "c'd", "$x"};
        run.environment = std::map<std::string, std::string>{{"HOME", "/from/the/caller"}};
        run.pipe_stdin = false;
        const auto output = core::run_to_end(run);
        ASSERT_TRUE(output.has_value()) << output.error().display();
        EXPECT_TRUE(output->status.success()) << output->stderr_text;
        EXPECT_EQ(output->stdout_text, c.expected_home + "|a b|c'd|$x|");
    }
    // Only the wrapper is left in its directory: no temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(home_ / "talvaro-shell"), fs::directory_iterator()), 1);
}

TEST(GrokPinnedRules, AskTheRemoteCommandsAndDenyGitConfiguration)
{
    const auto ask = grok_ask_rules();
    // Only the last twelve ask rules are pinned down here, by their first and last entry; further
    // rules may stand before them.
    ASSERT_GE(ask.size(), 12u);
    EXPECT_EQ(ask[ask.size() - 12], "Bash(git push)");
    EXPECT_EQ(ask.back(), "Bash(git remote show)");
    const auto deny = grok_deny_rules();
    ASSERT_EQ(deny.size(), 10u);
    // The rule with arguments and the bare one are separate entries, and both are needed to cover
    // `git config` with and without anything after it.
    EXPECT_EQ(deny[0], "Bash(git config *)");
    EXPECT_EQ(deny[1], "Bash(git config)");
    EXPECT_EQ(deny[2], "Bash(git -C * config *)");
    EXPECT_EQ(deny[8], "Bash(git -P config *)");
    EXPECT_EQ(deny[9], "Bash(git -P config)");
}

TEST(GrokConfigEntries, OnlyMarketplaceAndThePinnedTablesMayStay)
{
    struct Case {
        std::string_view name;
        std::string_view toml;
        bool allowed;
    };
    // Two cases are easy to misjudge. A rule from the ask list is accepted under `deny`, so
    // membership is not tied to the list it stands in, and `allow` is refused even when it is
    // empty.
    const Case cases[] = {
        {"marketplace of any shape", "marketplace = { url = 'x', list = [1, 2] }", true},
        {"another key", "model = 'grok-4'", false},
        {"the pinned toolset", "[toolset.bash]\nlogin_shell_capture = false", true},
        {"login-shell capture on", "[toolset.bash]\nlogin_shell_capture = true", false},
        {"an empty permission table", "[permission]", true},
        {"a subset of the rules", "[permission]\ndeny = ['Bash(git config)']", true},
        {"an ask rule under deny", "[permission]\ndeny = ['Bash(git push)']", true},
        {"a rule of our own", "[permission]\nask = ['Bash(rm -rf *)']", false},
        {"a third key", "[permission]\nallow = []", false},
        {"a list that is no array", "[permission]\nask = 'Bash(git push)'", false},
        {"a permission that is no table", "permission = 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const toml::table document = toml::parse(c.toml);
        // Each text must yield a single top-level entry, since only the first is examined;
        // "[toolset.bash]" arrives as `toolset` with a nested table.
        ASSERT_EQ(document.size(), 1u);
        const auto entry = document.begin();
        EXPECT_EQ(is_allowed_config_entry(entry->first.str(), entry->second), c.allowed) << entry->first.str();
    }
}

// The file is checked twice, byte for byte against the golden text and as parsed tables, so the
// two expectations cannot drift apart unnoticed. Mode 0600 keeps it readable by its owner alone.
TEST_F(GrokHomeTest, AMissingConfigIsCreatedWithExactlyThePinnedTables)
{
    ASSERT_TRUE(pin_grok_config(home_).has_value());
    const auto text = read_file(home_ / "config.toml");
    EXPECT_EQ(text, golden("config.toml"));
    const auto document = toml::parse(text);
    EXPECT_EQ(document.size(), 2u);
    EXPECT_EQ(*document.get_as<toml::table>("toolset"), required_toolset());
    EXPECT_EQ(*document.get_as<toml::table>("permission"), required_permission());
    EXPECT_EQ(file_mode(home_ / "config.toml"), 0600);
}

TEST_F(GrokHomeTest, AConfigHoldingThePinnedTablesIsNotRewritten)
{
    // The pinned tables written by another hand, in another layout, with marketplace metadata.
    toml::table document{{"marketplace", toml::table{{"source", "x"}}},
                         {"toolset", required_toolset()},
                         {"permission", required_permission()}};
    std::ostringstream text;
    // The leading comment is lost when a document is parsed and written out again, so comparing
    // the bytes reveals a rewrite.
    text << "# kept as written\n" << document << "\n";
    write_file(home_ / "config.toml", text.str());
    const auto before = fs::last_write_time(home_ / "config.toml");
    // Gives a rewrite time to get a different timestamp; without the pause it might land on the
    // same one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(pin_grok_config(home_).has_value());
    EXPECT_EQ(read_file(home_ / "config.toml"), text.str());
    EXPECT_EQ(fs::last_write_time(home_ / "config.toml"), before);
}

// A subset of the rules is allowed to stay as an entry, but it is not enough: the full table
// replaces it, the missing `toolset` is added, and with `marketplace` that makes three.
TEST_F(GrokHomeTest, AnOutdatedPermissionIsReplacedAndMarketplaceKept)
{
    write_file(home_ / "config.toml", "[marketplace]\nsource = 'x'\n\n[permission]\ndeny = ['Bash(git config)']\n");
    ASSERT_TRUE(pin_grok_config(home_).has_value());
    const auto document = toml::parse(read_file(home_ / "config.toml"));
    EXPECT_EQ(document.size(), 3u);
    EXPECT_EQ(document["marketplace"]["source"].value<std::string>(), "x");
    EXPECT_EQ(*document.get_as<toml::table>("permission"), required_permission());
    EXPECT_EQ(*document.get_as<toml::table>("toolset"), required_toolset());
}

TEST_F(GrokHomeTest, AConfigThatIsNotTomlIsRefusedAndLeftAsItWas)
{
    // The table header is not closed, so parsing fails before anything could be merged.
    write_file(home_ / "config.toml", "[permission\n");
    const auto pinned = pin_grok_config(home_);
    ASSERT_FALSE(pinned);
    EXPECT_EQ(pinned.error().message, "Grok config is not valid TOML");
    EXPECT_EQ(read_file(home_ / "config.toml"), "[permission\n");
}

}  // namespace
}  // namespace talvaro::agent_runtimes::grok_test
