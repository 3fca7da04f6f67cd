#include "agent_runtimes/codex/codex_auth.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agent_runtimes::codex::codex_auth_test {
namespace {

namespace fs = std::filesystem;

struct Tree {
    test_support::TempDir dir{"codex-auth"};
    fs::path root = fs::canonical(dir.path());
    fs::path home = root / "agent-runtimes/codex/home";
    CodexSystemPaths system{root / "etc/codex/config.toml"};

    Tree() { fs::create_directories(home); }
};

TEST(SandboxedAuthCommand, RunsCodexInsideItsSandboxWrapperInTheHome)
{
    Tree tree;
    fs::create_directory_symlink(tree.home, tree.root / "home-link");
    const EnvironmentMap environment = {{"CODEX_HOME", (tree.root / "home-link").string()}, {"PATH", "/usr/bin"}};
    const auto command = sandboxed_auth_command("/data/agents/codex/bin/codex", environment, tree.system);
    ASSERT_TRUE(command.has_value()) << command.error().display();

    EXPECT_EQ(command->program, "/data/agents/codex/bin/codex");
    const std::vector<std::string> expected = {
        "sandbox",
        "-c",
        "sandbox_mode=\"workspace-write\"",
        "-c",
        "sandbox_workspace_write.network_access=true",
        "-c",
        "sandbox_workspace_write.exclude_tmpdir_env_var=true",
        "-c",
        "sandbox_workspace_write.exclude_slash_tmp=true",
        "-c",
        "sandbox_workspace_write.writable_roots=[]",
        "--",
        "/data/agents/codex/bin/codex",
    };
    EXPECT_EQ(command->args, expected);
    EXPECT_EQ(command->args[2].size(), 30u);
    EXPECT_EQ(command->environment, std::optional<EnvironmentMap>(environment));
    EXPECT_EQ(command->working_directory, std::optional<fs::path>(tree.home));
    EXPECT_FALSE(command->pipe_stdin);
    EXPECT_FALSE(command->pipe_stdout);
    EXPECT_TRUE(command->pipe_stderr);
}

TEST(SandboxedAuthCommand, RefusesWhatItCannotRunSafely)
{
    Tree tree;
    const EnvironmentMap with_home = {{"CODEX_HOME", tree.home.string()}};
    struct Case {
        std::string name;
        std::optional<EnvironmentMap> environment;
        std::function<void()> arrange;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no environment", std::nullopt, [] {}, "Codex auth needs its managed environment"},
        {"no CODEX_HOME", EnvironmentMap{{"PATH", "/usr/bin"}}, [] {}, "Codex auth needs its managed home"},
        {"a missing home", EnvironmentMap{{"CODEX_HOME", (tree.root / "missing").string()}}, [] {},
         "canonicalize " + (tree.root / "missing").string() + ": No such file or directory (os error 2)"},
        {"configuration in the home", with_home, [&] { test_support::write_file(tree.home / "config.toml", ""); },
         "Codex sandbox startup cannot load external configuration or execution rules: " +
             (tree.home / "config.toml").string()},
        {"rules in the home", with_home, [&] { fs::create_directories(tree.home / "rules"); },
         "Codex sandbox startup cannot load external configuration or execution rules: " +
             (tree.home / "rules").string()},
        {"the machine-wide configuration", with_home,
         [&] {
             fs::create_directories(tree.system.config_file.parent_path());
             test_support::write_file(tree.system.config_file, "");
         },
         "Codex sandbox startup cannot load external configuration or execution rules: " +
             tree.system.config_file.string()},
        // The home is the workspace of a sign-in command too.
        {"a .codex folder in the home", with_home, [&] { fs::create_directories(tree.home / ".codex/rules"); },
         "Codex sandbox startup cannot load external configuration or execution rules: " +
             (tree.home / ".codex/rules").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tree.home);
        fs::create_directories(tree.home);
        fs::remove_all(tree.system.config_file.parent_path());
        c.arrange();
        const auto command = sandboxed_auth_command("/bin/true", c.environment, tree.system);
        ASSERT_FALSE(command.has_value());
        EXPECT_EQ(command.error().display(), c.error);
    }
}

TEST(SandboxedAuthCommand, GivesTheChildOnlyItsEnvironmentAndTheAppendedSubCommand)
{
    Tree tree;
    const auto codex = tree.root / "codex";
    const auto record = tree.root / "record";
    test_support::write_file(codex,
                             "#!/bin/sh\n{ pwd -P; env | sort; printf '[%s]\\n' \"$@\"; } > '" + record.string() +
                                 "'\nread line && exit 4\nexit 0\n");
    fs::permissions(codex, fs::perms::owner_all);
    auto command =
        sandboxed_auth_command(codex, EnvironmentMap{{"CODEX_HOME", tree.home.string()}, {"MARK", "m"}}, tree.system);
    ASSERT_TRUE(command.has_value()) << command.error().display();
    command->args.emplace_back("logout");
    const auto output = core::run_to_end(*command);
    ASSERT_TRUE(output.has_value()) << output.error().display();
    EXPECT_TRUE(settle_codex_auth(output->status).has_value());

    const auto lines = test_support::read_file(record);
    // sh adds PWD (and may add SHLVL or _) of its own; nothing of this process's environment arrives.
    EXPECT_EQ(lines.substr(0, lines.find('\n')), tree.home.string());
    EXPECT_NE(lines.find("CODEX_HOME=" + tree.home.string() + "\n"), std::string::npos);
    EXPECT_NE(lines.find("MARK=m\n"), std::string::npos);
    EXPECT_EQ(lines.find("\nHOME="), std::string::npos);
    EXPECT_EQ(lines.find("\nPATH="), std::string::npos);
    EXPECT_NE(lines.find("[sandbox]\n[-c]\n[sandbox_mode=\"workspace-write\"]\n"), std::string::npos);
    EXPECT_NE(lines.find("[--]\n[" + codex.string() + "]\n[logout]\n"), std::string::npos);
}

TEST(SettleCodexAuth, JudgesRealExitsByTable)
{
    struct Case {
        std::string_view script;
        std::optional<std::string_view> error;
    };
    constexpr Case cases[] = {
        {"exit 0", std::nullopt},
        {"exit 1", "Codex auth exited with code 1"},
        {"exit 255", "Codex auth exited with code 255"},
        {"kill -9 $$", "Codex auth exited with code unknown"},
        {"kill -15 $$", "Codex auth exited with code unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        core::SpawnOptions options;
        options.program = "/bin/sh";
        options.args = {"-c", std::string(c.script)};
        options.pipe_stdin = false;
        const auto output = core::run_to_end(options);
        ASSERT_TRUE(output.has_value());
        const auto settled = settle_codex_auth(output->status);
        if (!c.error) {
            EXPECT_TRUE(settled.has_value());
            continue;
        }
        ASSERT_FALSE(settled.has_value());
        EXPECT_EQ(settled.error().display(), *c.error);
    }
}

}  // namespace
}  // namespace talvaro::agent_runtimes::codex::codex_auth_test
