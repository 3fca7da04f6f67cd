/*
 * Exercises the setup of a restricted git for agents, using the real git and a throwaway home
 * directory. Discovery picks a git program; from it come a small configuration file with the
 * Host's identity, a wrapper script, and the list of paths an agent may read but not write.
 * `prepare_restricted_git` joins these steps and fills the environment, read-only and metadata
 * arguments its caller passes in. A missing identity or git leads to a logged warning and an empty
 * configuration, whereas a repository's own hooks path that leads outside is an error. The last
 * tests feed `standard_git_paths` handmade pointer files.
 */
#include "agent_runtimes/git/detail/git_repository.hpp"
#include "agent_runtimes/git/detail/git_toolchain.hpp"
#include "core/file.hpp"
#include "core/process.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/environment_variable.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace talvaro::agent_runtimes::git_toolchain_test {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::ScopedEnvironmentVariable;
using test_support::TempDir;
using test_support::write_file;

// These tests run this program for real, so they need a working git at exactly this path.
const fs::path kGit = "/usr/bin/git";

// Runs git as the Host would (the test's HOME), failing the test when git fails.
std::string git(const fs::path& directory, std::vector<std::string> arguments,
                std::map<std::string, std::string> extra = {})
{
    core::SpawnOptions options;
    options.program = kGit.native();
    options.args = std::move(arguments);
    options.working_directory = directory;
    // With no extras the child's environment is left unset in the options. Otherwise a full copy
    // of this process's environment is made first, so that HOME, PATH and the rest are still there
    // beside the extras.
    if (!extra.empty()) {
        std::map<std::string, std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            // The split is at the first equals sign, so a value may hold more of them: A=b=c gives
            // the name A and the value b=c.
            const auto equals = text.find('=');
            environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
        }
        // Assignment replaces a copied value of the same name, which `emplace` would have kept.
        for (auto& [name, value] : extra)
            environment[name] = value;
        options.environment = std::move(environment);
    }
    auto output = core::run_to_end(options);
    // An EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
    // The test therefore runs on after a failure, with an empty string as the output.
    EXPECT_TRUE(output && output->status.success()) << (output ? output->stderr_text : output.error().display());
    return output ? output->stdout_text : std::string();
}

// A Host home of the test's own, with git's system configuration switched off.
struct HostHome {
    // The members depend on this order: `root` comes from `dir`, the other paths come from `root`,
    // and the variables are set before a test can run git through `set` or `repository`.
    TempDir dir;
    // Git prints resolved paths, so the root is made canonical to let its output be compared with
    // these paths as text.
    fs::path root = fs::canonical(dir.path());
    fs::path home = root / "home";
    fs::path data = root / "data";
    ScopedEnvironmentVariable home_variable{"HOME", (root / "home").string()};
    ScopedEnvironmentVariable xdg{"XDG_CONFIG_HOME", (root / "home/.config").string()};
    ScopedEnvironmentVariable no_system{"GIT_CONFIG_NOSYSTEM", "1"};
    std::shared_ptr<logging::CapturingMainLog> log = std::make_shared<logging::CapturingMainLog>();

    HostHome()
    {
        // The home must exist before `set` is called, since git runs there and writes its global
        // configuration there.
        fs::create_directories(home);
        fs::create_directories(data);
    }
    void set(std::string key, std::string value) const
    {
        git(home, {"config", "--global", std::move(key), std::move(value)});
    }
    fs::path repository(const std::string& name) const
    {
        const auto path = root / name;
        fs::create_directories(path);
        git(path, {"init", "-q"});
        return path;
    }
};

TEST(DiscoverGit, TakesTheFirstCandidateThatAnswersItsVersion)
{
    TempDir dir;
    const auto script = [&](const std::string& name, const std::string& body) {
        const auto path = dir.path() / name;
        write_file(path, "#!/bin/sh\n" + body + "\n");
        // The write alone does not make the script runnable; the owner's execute permission is
        // what lets it be started as a program.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    };
    // Each bad candidate fails in one way: one does not exist, one exits with success but prints
    // other text, and one prints a version but exits with 1. A candidate must therefore both
    // succeed and answer as git.
    const auto missing = dir.path() / "missing";
    const auto wrong = script("wrong", "echo 'not git'");
    const auto failing = script("failing", "echo 'git version 2'; exit 1");
    const auto working = script("working", "echo 'git version 9'");
    struct Case {
        std::vector<fs::path> candidates;
        std::optional<fs::path> found;
    };
    // The second row has two usable candidates and expects the earlier one, so order decides. An
    // empty list gives no result and is no error.
    const Case cases[] = {
        {{missing, wrong, failing, kGit}, kGit},
        {{working, kGit}, working},
        {{missing, wrong, failing}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(first_working_git(c.candidates), c.found);
    // No Command Line Tools and no xcrun here: /usr/bin/git is found after them.
    EXPECT_EQ(discover_git(), kGit);
}

TEST(RestrictedGitTexts, AreExact)
{
    // Without a hooks path the [core] section is left out altogether, not written with an empty
    // value.
    EXPECT_EQ(restricted_git_config_text("Ada", "ada@example.org", std::nullopt),
              "[user]\n\tname = \"Ada\"\n\temail = \"ada@example.org\"\n");
    EXPECT_EQ(restricted_git_config_text("A \"Q\" \\ L", "a@b", std::string("/h/\"x\"")),
              "[user]\n\tname = \"A \\\"Q\\\" \\\\ L\"\n\temail = \"a@b\"\n[core]\n\thooksPath = \"/h/\\\"x\\\"\"\n");
    // `exec` lets git take the place of the shell, so its exit status reaches the caller directly,
    // and the quoted "$@" keeps arguments with spaces whole.
    EXPECT_EQ(git_wrapper_text("/usr/bin/git"), "#!/bin/sh\nexec '/usr/bin/git' \"$@\"\n");
    // A single quote cannot be escaped inside single quotes, so the text closes the quote, adds an
    // escaped one and opens the quote again: it's becomes 'it'\''s'.
    EXPECT_EQ(git_wrapper_text("/o/it's/git"), "#!/bin/sh\nexec '/o/it'\\''s/git' \"$@\"\n");
}

TEST(RestrictedGit, WritesTheHostsIdentityAndHooksPathSoGitReadsThemBack)
{
    HostHome host;
    // The name holds quotes and a backslash so that the escaping is tested by git's own parser
    // when it is read back below.
    const std::string name = "Ada \"Q\" \\ Lovelace";
    host.set("user.name", name);
    host.set("user.email", "ada@example.org");
    host.set("core.hooksPath", (host.root / "host-hooks").string());
    // The alias is there to be left out: the exact comparison below fails if any setting besides
    // the identity and hooks path is copied.
    host.set("alias.st", "status");
    const auto configuration = available_git_config(host.data, kGit, host.log);
    ASSERT_TRUE(configuration);
    EXPECT_EQ(*configuration, host.data / "agent-runtimes/project-toolchain/gitconfig");
    EXPECT_EQ(read_file(*configuration),
              restricted_git_config_text(name, "ada@example.org", (host.root / "host-hooks").string()));
    // Only the owner may read or write the file that holds the identity.
    EXPECT_EQ(test_support::file_mode(*configuration), 0600U);
    // Git ends the value with a newline, hence the one added to the expected name.
    EXPECT_EQ(git(host.root, {"config", "--file", configuration->string(), "user.name"}), name + "\n");
    EXPECT_TRUE(host.log->entries().empty());
}

TEST(RestrictedGit, InstallsAWrapperThatWorksInARepositoryAndALinkedWorktree)
{
    HostHome host;
    host.set("user.name", "Ada");
    host.set("user.email", "ada@example.org");
    const auto repository = host.repository("project");
    // A linked worktree checks out a commit, so the repository needs one first; `--allow-empty`
    // makes it without any file.
    git(repository, {"commit", "-q", "--allow-empty", "-m", "first"});
    git(repository, {"worktree", "add", "-q", (host.root / "linked").string()});

    const auto directory = git_command_directory(host.data, kGit);
    ASSERT_TRUE(directory) << directory.error().display();
    EXPECT_EQ(*directory, host.data / "agent-runtimes/project-toolchain/bin");
    const auto wrapper = *directory / "git";
    EXPECT_EQ(read_file(wrapper), "#!/bin/sh\nexec '/usr/bin/git' \"$@\"\n");
    // Everyone may run the wrapper, but only its owner may change it.
    EXPECT_EQ(test_support::file_mode(wrapper), 0755U);
    // Git answers relative to the working directory in the main tree and with an absolute path in
    // the linked one. The newline that ends git's output is simply written as part of the last
    // path component.
    for (const auto& [where, expected] : {std::pair{repository, std::string(".git\n")},
                                          std::pair{host.root / "linked", (repository / ".git\n").string()}}) {
        core::SpawnOptions options;
        options.program = wrapper.native();
        options.args = {"rev-parse", "--git-common-dir"};
        options.working_directory = where;
        auto output = core::run_to_end(options);
        ASSERT_TRUE(output && output->status.success());
        EXPECT_EQ(output->stdout_text, expected) << where;
    }
    // Nothing but the wrapper is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(*directory), fs::directory_iterator()), 1);
}

TEST(RestrictedGit, WrapsAGitPathHoldingASingleQuote)
{
    HostHome host;
    const auto quoted = host.root / "it's" / "git";
    fs::create_directories(quoted.parent_path());
    // The link gives the real git a path with a quote in it, so running the wrapper shows that a
    // real shell reads the quoted path correctly, beyond the text comparison made earlier.
    fs::create_symlink(kGit, quoted);
    const auto directory = git_command_directory(host.data, quoted);
    ASSERT_TRUE(directory);
    core::SpawnOptions options;
    options.program = (*directory / "git").native();
    options.args = {"--version"};
    auto output = core::run_to_end(options);
    ASSERT_TRUE(output && output->status.success());
    EXPECT_TRUE(output->stdout_text.starts_with("git version "));
}

TEST(RestrictedGit, PreparesTheEnvironmentAndTheProtectedPathsOfEachRepository)
{
    HostHome host;
    host.set("user.name", "Ada");
    host.set("user.email", "ada@example.org");
    const auto repository = host.repository("project");
    git(repository, {"commit", "-q", "--allow-empty", "-m", "first"});
    const auto linked = host.root / "linked";
    git(repository, {"worktree", "add", "-q", linked.string()});
    const auto plain = host.root / "plain";
    fs::create_directories(plain);

    // The old value must be replaced. If an existing entry were kept, the agent's git would go on
    // reading that other configuration.
    EnvironmentMap environment{{"GIT_CONFIG_GLOBAL", "/old"}};
    std::vector<fs::path> read_only;
    std::vector<fs::path> metadata;
    // The plain folder stands between the two repositories to show that a project without git is
    // passed over and does not stop the work on those after it.
    const auto wrapper =
        prepare_restricted_git(host.data, environment, {repository, plain, linked}, read_only, metadata, host.log);
    ASSERT_TRUE(wrapper) << wrapper.error().display();
    const auto toolchain = host.data / "agent-runtimes/project-toolchain";
    EXPECT_EQ(*wrapper, toolchain / "bin");
    const auto configuration = toolchain / "gitconfig";
    // The identity is given for author and committer separately, because git records both in a
    // commit.
    EXPECT_EQ(environment,
              (EnvironmentMap{{"GIT_AUTHOR_EMAIL", "ada@example.org"},
                              {"GIT_AUTHOR_NAME", "Ada"},
                              {"GIT_COMMITTER_EMAIL", "ada@example.org"},
                              {"GIT_COMMITTER_NAME", "Ada"},
                              {"GIT_CONFIG_GLOBAL", configuration.string()},
                              {"GIT_CONFIG_NOSYSTEM", "1"}}));
    // The last character is cut off because git ends its output with a newline, which would
    // otherwise become part of the path.
    const auto exec_path = fs::canonical(
        std::string(git(host.root, {"--exec-path"}).substr(0, git(host.root, {"--exec-path"}).size() - 1)));
    const auto common = repository / ".git";
    const auto worktree_git = common / "worktrees/linked";
    // Four shared paths come first, then three for each repository in the order given, so the two
    // repositories and the plain folder make 4 + 3 + 0 + 3 = 10. The linked worktree shares
    // `config` and `hooks` with the main tree, and these repeats are kept, but it has a
    // `config.worktree` of its own.
    const std::vector<fs::path> expected_read_only = {
        "/usr/bin",       toolchain / "bin", exec_path,
        configuration,    common / "config", common / "config.worktree",
        common / "hooks", common / "config", worktree_git / "config.worktree",
        common / "hooks",
    };
    EXPECT_EQ(read_only, expected_read_only);
    // One entry is added for each repository, so the shared common directory appears twice.
    EXPECT_EQ(metadata, (std::vector<fs::path>{common, common}));
    EXPECT_TRUE(host.log->entries().empty());
}

// Without the Host's identity the agents' git does not fall back to the Host's ~/.gitconfig.
TEST(RestrictedGit, AMissingIdentityLeavesGitOnAnEmptyConfigurationOfTheApplications)
{
    HostHome host;
    // Only half of an identity is set. The credential helper is there to show below that no other
    // Host setting gets through.
    host.set("user.name", "Ada");
    host.set("credential.helper", "store");
    const auto repository = host.repository("project");
    EnvironmentMap environment;
    std::vector<fs::path> read_only;
    std::vector<fs::path> metadata;
    const auto wrapper = prepare_restricted_git(host.data, environment, {repository}, read_only, metadata, host.log);
    ASSERT_TRUE(wrapper) << wrapper.error().display();
    // The outer result is a success and the inner one is empty: a missing identity gives no
    // wrapper but does not fail the preparation.
    EXPECT_FALSE(*wrapper);
    const auto configuration = host.data / "agent-runtimes/project-toolchain/gitconfig";
    EXPECT_EQ(environment,
              (EnvironmentMap{{"GIT_CONFIG_GLOBAL", configuration.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}}));
    // The file must exist though it is empty, since `GIT_CONFIG_GLOBAL` names it and git then
    // reads it in place of the one in the home directory.
    EXPECT_EQ(read_file(configuration), "");
    EXPECT_EQ(test_support::file_mode(configuration), 0600U);
    // Only the configuration is protected here, and no metadata path is offered, although the
    // project is a real repository.
    EXPECT_EQ(read_only, std::vector<fs::path>{configuration});
    EXPECT_TRUE(metadata.empty());
    EXPECT_FALSE(fs::exists(host.data / "agent-runtimes/project-toolchain/bin/git"));
    const auto warning = host.log->find(kGitConfigurationUnavailableWarning);
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->level, logging::LogLevel::Warn);
    // The message names the setting that is missing; `user.name` was set and is not mentioned.
    EXPECT_EQ(warning->meta,
              (nlohmann::json{{"subsystem", "toolchain"},
                              {"error", "Host Git setting user.email is required for Agent commits"}}));
    // The agent's git sees no Host setting.
    EXPECT_EQ(git(repository, {"config", "--global", "--list"}, environment), "");
}

TEST(RestrictedGit, RefusesALocalHooksPathOutsideTheSharedProject)
{
    HostHome host;
    host.set("user.name", "Ada");
    host.set("user.email", "ada@example.org");
    const auto repository = host.repository("project");
    fs::create_directories(host.root / "elsewhere");
    git(repository, {"config", "core.hooksPath", (host.root / "elsewhere").string()});
    EnvironmentMap environment;
    std::vector<fs::path> read_only;
    std::vector<fs::path> metadata;
    // Unlike a missing identity, this makes the whole preparation fail, with no fallback to an
    // empty configuration.
    const auto result = prepare_restricted_git(host.data, environment, {repository}, read_only, metadata, host.log);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Repository hooks path escapes the shared project");
    EXPECT_EQ(result.error().kind, std::errc::permission_denied);

    // Inside the repository it is that repository's hooks directory.
    git(repository, {"config", "core.hooksPath", "tools/hooks"});
    // The identity is complete, so the configuration can be made even though the repository was
    // refused; the hooks path is judged later, for each repository.
    const auto configuration = available_git_config(host.data, kGit, host.log);
    ASSERT_TRUE(configuration);
    const auto paths = protected_git_paths(kGit, *configuration, repository);
    ASSERT_TRUE(paths && *paths) << (paths ? "" : paths.error().display());
    // The three paths have a fixed order: config, config.worktree, then hooks. The folder
    // tools/hooks was never created, so a hooks folder need not exist to be listed.
    EXPECT_EQ((*paths)->read_only_paths[2], repository / "tools/hooks");

    // Named through a link, the repository still holds its own hooks.
    const auto link = host.root / "project-link";
    fs::create_directory_symlink(repository, link);
    const auto linked = protected_git_paths(kGit, *configuration, link);
    ASSERT_TRUE(linked && *linked) << (linked ? "" : linked.error().display());
    // The result names the resolved repository and not the link, so the same folder is protected
    // whichever way the project was reached.
    EXPECT_EQ((*linked)->read_only_paths[2], repository / "tools/hooks");
}

// From a shared subfolder, a relative local hooks path is resolved as git does, against the
// working tree's top.
TEST(RestrictedGit, TakesTheHooksFolderGitNamesForARelativeLocalHooksPathFromASharedSubfolder)
{
    HostHome host;
    host.set("user.name", "Ada");
    host.set("user.email", "ada@example.org");
    const auto repository = host.repository("repo");
    const auto shared = repository / "sub";
    fs::create_directories(shared);
    fs::create_directories(repository / ".husky/_");
    fs::create_directories(host.root / "hk");
    fs::create_directories(shared / ".husky/_");  // where a join onto the shared folder would lead
    const auto configuration = available_git_config(host.data, kGit, host.log);
    ASSERT_TRUE(configuration);

    // The value is read from the top of the working tree, so it means repo/.husky/_ and not
    // repo/sub/.husky/_. The former lies outside the shared folder and is still accepted, because
    // it is inside the repository.
    git(repository, {"config", "core.hooksPath", ".husky/_"});
    const auto accepted = protected_git_paths(kGit, *configuration, shared);
    ASSERT_TRUE(accepted && *accepted) << (accepted ? "" : accepted.error().display());
    EXPECT_EQ((*accepted)->read_only_paths[2], repository / ".husky/_");

    EnvironmentMap environment;
    std::vector<fs::path> read_only;
    std::vector<fs::path> metadata;
    const auto prepared = prepare_restricted_git(host.data, environment, {shared}, read_only, metadata, host.log);
    ASSERT_TRUE(prepared) << prepared.error().display();
    // The full preparation must make the same choice: protecting the folder below `sub` instead
    // would leave the hooks that git really runs unprotected.
    EXPECT_NE(std::ranges::find(read_only, repository / ".husky/_"), read_only.end());
    EXPECT_EQ(std::ranges::find(read_only, shared / ".husky/_"), read_only.end());

    // From the top of the tree this leads to `hk` beside the repository and is refused. Joined
    // onto the shared folder it would give repo/hk, which is inside, so the wrong base would turn
    // a refusal into an acceptance.
    git(repository, {"config", "core.hooksPath", "../hk"});
    const auto refused = protected_git_paths(kGit, *configuration, shared);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Repository hooks path escapes the shared project");
    EXPECT_EQ(refused.error().kind, std::errc::permission_denied);
}

TEST(DiscoverGit, TakesTheFirstGitOnAPathText)
{
    TempDir dir;
    const auto root = fs::canonical(dir.path());
    fs::create_directories(root / "empty");
    fs::create_directories(root / "plain");
    write_file(root / "plain/git", "not executable");
    // A folder named git usually carries execute permission too, so that bit alone is not enough
    // to recognise a program.
    fs::create_directories(root / "folder/git");
    fs::create_directories(root / "tools");
    fs::create_symlink(kGit, root / "tools/git");
    fs::create_directories(root / "later");
    fs::create_symlink(kGit, root / "later/git");
    struct Case {
        std::string path;
        std::optional<fs::path> found;
    };
    // The first row passes an empty folder, a plain file and a folder named git before it reaches
    // `tools`, which wins over `later`. The path found is the link itself, not the program it
    // leads to. A relative entry is passed over, and an empty text finds nothing.
    const Case cases[] = {
        {(root / "empty").string() + ":" + (root / "plain").string() + ":" + (root / "folder").string() + ":" +
             (root / "tools").string() + ":" + (root / "later").string(),
         root / "tools/git"},
        {"relative:" + (root / "later").string(), root / "later/git"},
        {(root / "empty").string(), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(git_on_path(c.path), c.found) << c.path;
    const auto defaults = default_git_candidates();
    ASSERT_FALSE(defaults.empty());
    // The git from PATH is the last default candidate, so fixed locations are tried before it.
    // This line needs PATH to be set and to hold a git; otherwise `value` throws.
    EXPECT_EQ(defaults.back(), git_on_path(std::getenv("PATH")).value());
}

// A Host git found only on the application's PATH still gets restricted git with the identity.
TEST(RestrictedGit, UsesAGitFoundOnlyOnThePath)
{
    HostHome host;
    host.set("user.name", "Ada");
    host.set("user.email", "ada@example.org");
    const auto tools = host.root / "local/bin";
    fs::create_directories(tools);
    fs::create_symlink(kGit, tools / "git");
    const auto repository = host.repository("project");
    EnvironmentMap environment;
    std::vector<fs::path> read_only;
    std::vector<fs::path> metadata;
    // The list given at the end takes the place of the default candidates, so the git in /usr/bin
    // cannot be chosen by discovery here.
    const auto wrapper = prepare_restricted_git(host.data, environment, {repository}, read_only, metadata, host.log,
                                                std::vector<fs::path>{git_on_path(tools.string()).value()});
    ASSERT_TRUE(wrapper && *wrapper) << (wrapper ? "no wrapper" : wrapper.error().display());
    // The wrapper runs git by the path at which it was found. It keeps the link's name and does
    // not follow it to /usr/bin/git.
    EXPECT_EQ(read_file(**wrapper / "git"), git_wrapper_text((tools / "git").string()));
    EXPECT_EQ(environment.at("GIT_AUTHOR_NAME"), "Ada");
    // The protected folder is likewise the one that holds the link.
    EXPECT_EQ(read_only.front(), tools);
    EXPECT_EQ(metadata, std::vector<fs::path>{repository / ".git"});
}

// With no working git at all, a git elsewhere on the agent's PATH still reads nothing of the
// Host's: the agent's commits then carry no identity.
TEST(RestrictedGit, WithoutAnyWorkingGitLeavesEveryGitOnAnEmptyConfigurationOfTheApplications)
{
    HostHome host;
    host.set("user.name", "Ada");
    host.set("user.email", "ada@example.org");
    host.set("credential.helper", "store");
    const auto repository = host.repository("project");
    EnvironmentMap environment;
    std::vector<fs::path> read_only;
    std::vector<fs::path> metadata;
    // An empty list differs from leaving the argument out: it says that there is no candidate at
    // all, where the other calls let the defaults be searched.
    const auto wrapper = prepare_restricted_git(host.data, environment, {repository}, read_only, metadata, host.log,
                                                std::vector<fs::path>{});
    ASSERT_TRUE(wrapper) << wrapper.error().display();
    EXPECT_FALSE(*wrapper);
    const auto configuration = host.data / "agent-runtimes/project-toolchain/gitconfig";
    // The Host's identity is complete, yet no name or email is passed on; the environment is the
    // same as when the identity is missing.
    EXPECT_EQ(environment,
              (EnvironmentMap{{"GIT_CONFIG_GLOBAL", configuration.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}}));
    EXPECT_EQ(read_file(configuration), "");
    EXPECT_EQ(read_only, std::vector<fs::path>{configuration});
    EXPECT_TRUE(metadata.empty());
    const auto warning = host.log->find(kGitUnavailableWarning);
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->level, logging::LogLevel::Warn);
    // This warning has no error field, unlike the one for a missing setting, since there is no
    // single cause to report.
    EXPECT_EQ(warning->meta, (nlohmann::json{{"subsystem", "toolchain"}}));
    // The helper runs the real git here, standing for one that the agent might find by itself, and
    // it must see neither the identity nor the credential helper.
    EXPECT_EQ(git(repository, {"config", "--global", "--list"}, environment), "");
}

TEST(RestrictedGit, TakesTheHostsGlobalHooksPathEvenOutsideTheRepository)
{
    HostHome host;
    host.set("user.name", "Ada");
    host.set("user.email", "ada@example.org");
    // This is the Host's own global setting, so it may lead outside the repository, where a
    // repository's local setting may not. The folder is never created and is listed all the same.
    host.set("core.hooksPath", (host.root / "host-hooks").string());
    const auto repository = host.repository("project");
    const auto configuration = available_git_config(host.data, kGit, host.log);
    ASSERT_TRUE(configuration);
    const auto paths = protected_git_paths(kGit, *configuration, repository);
    ASSERT_TRUE(paths && *paths);
    EXPECT_EQ((*paths)->common_git_directory, repository / ".git");
    EXPECT_EQ((*paths)->read_only_paths,
              (std::array<fs::path, 3>{repository / ".git/config", repository / ".git/config.worktree",
                                       host.root / "host-hooks"}));
    // The root holds a repository but is not inside one, so the call succeeds with an empty result
    // and reports no error.
    const auto outside = protected_git_paths(kGit, *configuration, host.root);
    ASSERT_TRUE(outside);
    EXPECT_FALSE(*outside);
}

TEST(StandardGitPaths, ReadTheGitEntryDirectly)
{
    HostHome host;
    const auto repository = host.repository("project");
    const auto common = repository / ".git";
    // A fresh repository has no `config.worktree`, yet the path is listed, so that the file is
    // covered if it is created later.
    EXPECT_EQ(standard_git_paths(repository).value(),
              (std::vector<fs::path>{common / "config", common / "config.worktree", common / "hooks"}));
    EXPECT_EQ(standard_git_paths(host.root).value(), std::vector<fs::path>{});

    const auto worktree_git = common / "worktrees/linked";
    fs::create_directories(worktree_git);
    // The text is relative to the folder that holds the file: from .git/worktrees/linked, two
    // steps up lead to .git, the common directory.
    write_file(worktree_git / "commondir", "../..\n");
    const auto linked = host.root / "linked";
    fs::create_directories(linked);
    struct Case {
        std::string pointer;
        std::optional<std::string> error;
    };
    // One line ending, with or without a carriage return, is dropped from the pointer. A second
    // line, an empty path or another prefix makes the file invalid, and it is refused rather than
    // read in part.
    const Case cases[] = {
        {"gitdir: " + worktree_git.string() + "\n", std::nullopt},
        {"gitdir: " + worktree_git.string() + "\r\n", std::nullopt},
        {"gitdir: " + worktree_git.string() + "\nsecond\n", "Invalid Git path file"},
        {"gitdir: \n", "Invalid Git path file"},
        {"worktree " + worktree_git.string(), "Invalid Git path file"},
    };
    for (const auto& c : cases) {
        write_file(linked / ".git", c.pointer);
        const auto paths = standard_git_paths(linked);
        if (c.error) {
            ASSERT_FALSE(paths) << c.pointer;
            EXPECT_EQ(paths.error().message, *c.error);
            continue;
        }
        ASSERT_TRUE(paths) << paths.error().display();
        // The pointer file itself is listed first, because whoever could change it could lead git
        // to another directory. The other paths mix two places: `config` and `hooks` from the
        // common directory, `config.worktree` from the worktree's own.
        EXPECT_EQ(*paths,
                  (std::vector<fs::path>{linked / ".git", common / "config", worktree_git / "config.worktree",
                                         common / "hooks"}));
    }
}

// A pointer file or commondir reached through a link is read where the link leads, by the same
// reader, so what is no small regular file is still refused.
TEST(StandardGitPaths, ReadAPointerFileAndCommondirThroughALink)
{
    HostHome host;
    const auto repository = host.repository("project");
    const auto common = repository / ".git";
    const auto worktree_git = common / "worktrees/linked";
    fs::create_directories(worktree_git);
    write_file(host.root / "commondir-file", "../..\n");
    // The text of the linked file still counts from the worktree's git directory, not from the
    // folder where the file really lies; the paths expected below hold only on that reading.
    fs::create_symlink(host.root / "commondir-file", worktree_git / "commondir");
    const auto linked = host.root / "linked";
    fs::create_directories(linked);
    const auto pointer = host.root / "pointer";
    write_file(pointer, "gitdir: " + worktree_git.string() + "\n");
    fs::create_symlink(pointer, linked / ".git");
    const auto paths = standard_git_paths(linked);
    ASSERT_TRUE(paths) << paths.error().display();
    // The first path is the file the link leads to and not the link, so the content that steers
    // git is what gets protected.
    EXPECT_EQ(*paths,
              (std::vector<fs::path>{pointer, common / "config", worktree_git / "config.worktree", common / "hooks"}));

    const auto fifo = host.root / "fifo";
    // An ordinary open of a FIFO for reading waits until something writes to it, so it has to be
    // refused without waiting or this test would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto large = host.root / "large";
    write_file(large, "gitdir: " + worktree_git.string() + "\n");
    // The file begins with a valid pointer and is then stretched to one byte over the limit, so
    // its size gives the reason for the refusal and not its first line.
    fs::resize_file(large, core::kDefaultReadLimit + 1);
    struct Case {
        std::string name;
        fs::path target;
        std::string error;
    };
    // The messages name the target and not the link, and tell a wrong kind of file (22) from one
    // that is too large (27).
    const Case cases[] = {
        {"a FIFO", fifo, "read " + fifo.string() + ": Invalid argument (os error 22)"},
        {"a device", "/dev/null", "read /dev/null: Invalid argument (os error 22)"},
        {"an oversized file", large, "read " + large.string() + ": File too large (os error 27)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This removes the link and not its target. It must go first, because a new link cannot be
        // made over an existing name.
        fs::remove(linked / ".git");
        fs::create_symlink(c.target, linked / ".git");
        const auto refused = standard_git_paths(linked);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().display(), c.error);

        // The good pointer is put back so that the bad `commondir` is the only thing left to cause
        // the second refusal.
        fs::remove(linked / ".git");
        fs::create_symlink(pointer, linked / ".git");
        fs::remove(worktree_git / "commondir");
        fs::create_symlink(c.target, worktree_git / "commondir");
        const auto refused_commondir = standard_git_paths(linked);
        ASSERT_FALSE(refused_commondir);
        EXPECT_EQ(refused_commondir.error().display(), c.error);
        // The good `commondir` is restored for the next round, where the pointer must again be the
        // only bad link.
        fs::remove(worktree_git / "commondir");
        fs::create_symlink(host.root / "commondir-file", worktree_git / "commondir");
    }
}

}  // namespace
}  // namespace talvaro::agent_runtimes::git_toolchain_test
