/*
 * These tests pin how the launch environment of a sandboxed Codex process is built. Configuration
 * found in the home, the system file or the workspace is refused first, then the folders are
 * checked and private temporary files are made, and the permission document ends up in
 * CODEX_CONFIG as JSON text. The tests run on real files in a Tree that each case builds or
 * shares, and they change the environment map in place. Expected documents come from
 * codex_sandbox_configuration itself, whose exact text is fixed by two tests of its own. Refusals
 * are compared by their full text, so a reworded error fails here.
 */
#include "agent_runtimes/codex/codex_sandbox_configuration.hpp"
#include "core/path.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace talvaro::agent_runtimes::codex::codex_sandbox_configuration_test {
namespace {

namespace fs = std::filesystem;
using agent_client::AgentClientErrorCode;

// An application data tree: the Codex home and a member workspace apart from each other, and a
// system configuration folder of the test's own. The machine's temporary places lie outside it,
// as they do for a data folder outside /tmp.
struct Tree {
    // Declared first because the paths below are initialised from it in declaration order, and it
    // is destroyed last.
    test_support::TempDir dir{"codex-sandbox"};
    // Canonical, so that paths built from it can be compared as text with the canonical paths the
    // launch code reports, even where the temporary folder is reached through a link.
    fs::path root = fs::canonical(dir.path());
    fs::path home = root / "agent-runtimes/codex/home";
    fs::path workspace = root / "agent-workspaces/meetings/m/members/m-1";
    // The denied place is a sibling of root that does not contain it, so by default the home gets
    // its own deny entry. Tests of the other branch replace this list.
    CodexSystemPaths system{root / "etc/codex/config.toml", {root.parent_path() / "not-the-data-folder"}};

    // The home and workspace must exist before they can be canonicalised. For the system file only
    // its parent is made, so a new tree holds no configuration source and passes verification.
    Tree()
    {
        fs::create_directories(home);
        fs::create_directories(workspace);
        fs::create_directories(system.config_file.parent_path());
    }
    // HOME is here as a bystander: preparation has to leave it as it was.
    EnvironmentMap environment() const { return {{"CODEX_HOME", home.string()}, {"HOME", "/home/host"}}; }
};

// The five places whose mere presence stops a launch. The test below addresses them by index, for
// instance 2 for the system file, so an added entry also needs a higher loop bound there.
std::vector<fs::path> sources_of(const Tree& tree)
{
    return {tree.home / "config.toml", tree.home / "rules", tree.system.config_file,
            tree.workspace / ".codex/config.toml", tree.workspace / ".codex/rules"};
}

// The dangling link matters because a check that follows links would see nothing there, while one
// that examines the link itself finds it.
enum class Kind { File, Directory, DanglingLink };

TEST(CodexSystemPaths, DefaultToTheMachineWideConfiguration)
{
    EXPECT_EQ(CodexSystemPaths{}.config_file, fs::path("/etc/codex/config.toml"));
}

TEST(VerifyConfigurationSources, RefusesEachSourceWithItsPathWhateverIsThere)
{
    for (std::size_t index = 0; index < 5; ++index) {
        for (const auto kind : {Kind::File, Kind::Directory, Kind::DanglingLink}) {
            SCOPED_TRACE(testing::Message() << "source " << index << " kind " << static_cast<int>(kind));
            // A new tree for each combination keeps one source present at a time, so the path in
            // the error can only be the one planted.
            Tree tree;
            // The baseline passes, which shows that the refusal further down comes from the
            // planted source and not from the tree.
            EXPECT_TRUE(verify_configuration_sources(tree.home, tree.workspace, tree.system).has_value());
            const auto source = sources_of(tree)[index];
            // Needed for the two workspace sources, whose .codex folder does not exist yet. That
            // the error then names the inner path shows that the .codex folder alone is not what
            // is refused.
            fs::create_directories(source.parent_path());
            if (kind == Kind::File)
                test_support::write_file(source, "model = \"x\"\n");
            else if (kind == Kind::Directory)
                fs::create_directory(source);
            else
                fs::create_symlink(tree.root / "nowhere", source);

            const auto checked = verify_configuration_sources(tree.home, tree.workspace, tree.system);
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().message,
                      "Codex sandbox startup cannot load external configuration or execution rules: " +
                          source.string());
            EXPECT_EQ(checked.error().kind, std::errc::permission_denied);
            // The check for a single path has to agree with the one that walks all the sources.
            EXPECT_FALSE(reject_source(source).has_value());

            // The launch is refused with the same text.
            auto environment = tree.environment();
            // Preparation must run the same verification itself, so a caller that skips the
            // separate check is still refused.
            const auto prepared = prepare_codex_sandbox_environment(environment, tree.workspace, {}, {}, tree.system);
            ASSERT_FALSE(prepared.has_value());
            EXPECT_EQ(prepared.error().display(), checked.error().message);
            EXPECT_EQ(prepared.error().code(), AgentClientErrorCode::UnavailableRuntime);
        }
    }
}

TEST(RejectSource, PassesWhereNothingIsAndReportsWhatCannotBeExamined)
{
    Tree tree;
    // A missing path is the one lstat failure that counts as a pass; the next case shows that
    // another errno is reported as an error.
    EXPECT_TRUE(reject_source(tree.root / "absent").has_value());
    // A file where a folder is expected cannot be looked into: that is no "nothing here".
    test_support::write_file(tree.workspace / ".codex", "");
    // Here .codex is a regular file, so lstat on a path below it fails with ENOTDIR, which is 20
    // on Linux, and not with ENOENT.
    const auto checked = reject_source(tree.workspace / ".codex/rules");
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message,
              "lstat " + (tree.workspace / ".codex/rules").string() + ": Not a directory (os error 20)");
}

// The document exactly as Codex is handed it: compact, keys in byte order at every level ("/"
// sorts before ":"), a path both writable and readable ending read-only, invalid UTF-8 replaced.
TEST(CodexSandboxConfiguration, IsTheFixedDocumentWithThePoliciesPaths)
{
    // /shared/both is given as writable and as readable, and must come out as "read" in the first
    // profile. In the read-only profile the writable /shared/a drops to "read" too, while the deny
    // entries are not repeated there because it extends the first one.
    const auto document = codex_sandbox_configuration("/data/agent-runtimes/codex/home", {"/shared/a", "/shared/both"},
                                                      {"/usr/local", "/shared/both", "/opt/bad\xff", "/data/codex"});
    // The replace handler is needed for the \xff byte: nlohmann's default strict handler throws on
    // invalid UTF-8. The byte becomes U+FFFD, written below as EF BF BD in ordinary literals
    // because raw strings do not process escapes.
    EXPECT_EQ(document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
              R"({"default_permissions":"talvaro","features":{"apps":false,"codex_hooks":false,)"
              R"("exec_permission_approvals":true,"hooks":false,"multi_agent":false,"plugin_hooks":false,)"
              R"("plugins":false,"recommended_plugins":false,"remote_plugin":false,)"
              R"("skill_mcp_dependency_install":false},"mcp_servers":{},"permissions":{"talvaro":{"filesystem":{)"
              R"("/data/agent-runtimes/codex/home":"deny","/data/codex":"read","/opt/bad)"
              "\xEF\xBF\xBD"
              R"(":"read",)"
              R"("/shared/a":"write","/shared/both":"read","/usr/local":"read","/var/tmp":"deny",":minimal":"read",)"
              R"(":slash_tmp":"deny",":workspace_roots":"write"},"network":{"enabled":false}},)"
              R"("talvaro_read_only":{"extends":"talvaro","filesystem":{"/data/codex":"read",)"
              R"("/opt/bad)"
              "\xEF\xBF\xBD"
              R"(":"read","/shared/a":"read","/shared/both":"read","/usr/local":"read",)"
              R"(":workspace_roots":"read"}}},"project_root_markers":[]})");
}

TEST(CodexSandboxConfiguration, WithNoRootsKeepsTheFixedEntriesOnly)
{
    // With both lists empty the read-only profile still turns the workspace from "write" to
    // "read". Plain dump() is enough, as no path here holds invalid UTF-8.
    EXPECT_EQ(codex_sandbox_configuration("/h", {}, {}).dump(),
              R"({"default_permissions":"talvaro","features":{"apps":false,"codex_hooks":false,)"
              R"("exec_permission_approvals":true,"hooks":false,"multi_agent":false,"plugin_hooks":false,)"
              R"("plugins":false,"recommended_plugins":false,"remote_plugin":false,)"
              R"("skill_mcp_dependency_install":false},"mcp_servers":{},"permissions":{"talvaro":{"filesystem":{)"
              R"("/h":"deny","/var/tmp":"deny",":minimal":"read",":slash_tmp":"deny",":workspace_roots":"write"},)"
              R"("network":{"enabled":false}},"talvaro_read_only":{"extends":"talvaro","filesystem":{)"
              R"(":workspace_roots":"read"}}},"project_root_markers":[]})");
}

// Serialises an expected document the same way as CODEX_CONFIG is written, so that the two can be
// compared as plain strings.
std::string dumped(const nlohmann::json& document)
{
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(PrepareCodexSandboxEnvironment, SetsThePrivateFoldersAndTheSandboxDocument)
{
    Tree tree;
    // None of the shared folders, the tools folder or the CODEX_PATH target is created, so this
    // also shows that preparation accepts paths that do not exist.
    const auto writable = tree.root / "shared-a";
    const auto both = tree.root / "shared-b";
    const auto readable = tree.root / "tools";
    const auto codex_path = tree.root / "agents/codex/bin/codex";
    auto environment = tree.environment();
    // CODEX_PATH must be kept and also join the readable paths. The two values set after it must
    // not survive: INITIAL_AGENT_MODE is removed and TMPDIR is pointed into the workspace.
    environment["CODEX_PATH"] = codex_path.string();
    environment["INITIAL_AGENT_MODE"] = "full-access";
    environment["TMPDIR"] = "/tmp";

    const auto prepared =
        prepare_codex_sandbox_environment(environment, tree.workspace, {writable, both}, {readable, both}, tree.system);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().display();

    const auto temporary = tree.workspace / ".talvaro-tmp";
    EXPECT_EQ(environment["TMPDIR"], temporary.string());
    EXPECT_EQ(environment["NPM_CONFIG_CACHE"], (temporary / "npm-cache").string());
    EXPECT_EQ(environment["NPM_CONFIG_USERCONFIG"], (temporary / "npmrc").string());
    // The readable paths, then CODEX_PATH; the home as its canonical path.
    EXPECT_EQ(environment["CODEX_CONFIG"],
              dumped(codex_sandbox_configuration(tree.home, {writable, both}, {readable, both, codex_path})));
    EXPECT_FALSE(environment.contains("INITIAL_AGENT_MODE"));
    EXPECT_EQ(environment["HOME"], "/home/host");
    // Seven entries: CODEX_HOME, HOME and CODEX_PATH from before, and TMPDIR, the two NPM_CONFIG
    // values and CODEX_CONFIG. A variable added or left behind by mistake changes the count.
    EXPECT_EQ(environment.size(), 7u);

    EXPECT_TRUE(fs::is_directory(temporary / "npm-cache"));
    EXPECT_TRUE(fs::is_regular_file(temporary / "npmrc"));
    // Owner-only access on both folders, since they lie in a workspace that may itself be open to
    // others.
    EXPECT_EQ(test_support::file_mode(temporary), 0700u);
    EXPECT_EQ(test_support::file_mode(temporary / "npm-cache"), 0700u);
    // Nothing is written into the Codex home.
    EXPECT_TRUE(fs::is_empty(tree.home));
}

TEST(PrepareCodexSandboxEnvironment, WithoutCodexPathReadsOnlyTheGivenPaths)
{
    Tree tree;
    auto environment = tree.environment();
    ASSERT_TRUE(prepare_codex_sandbox_environment(environment, tree.workspace, {}, {tree.root / "tools"}, tree.system)
                    .has_value());
    // Without CODEX_PATH no extra readable entry appears, not even an empty one.
    EXPECT_EQ(environment["CODEX_CONFIG"], dumped(codex_sandbox_configuration(tree.home, {}, {tree.root / "tools"})));
}

TEST(PrepareCodexSandboxEnvironment, DeniesTheCanonicalHomeWhenTheEnvironmentNamesItThroughALink)
{
    Tree tree;
    fs::create_directory_symlink(tree.home, tree.root / "home-link");
    // This map has no HOME, so CODEX_HOME is the one variable preparation needs here.
    EnvironmentMap environment = {{"CODEX_HOME", (tree.root / "home-link").string()}};
    ASSERT_TRUE(prepare_codex_sandbox_environment(environment, tree.workspace, {}, {}, tree.system).has_value());
    // The deny entry must name the resolved folder. An entry for home-link alone would not match
    // the path the files really have.
    EXPECT_NE(environment["CODEX_CONFIG"].find("\"" + tree.home.string() + "\":\"deny\""), std::string::npos);
}

TEST(PrepareCodexSandboxEnvironment, LeavesOutTheHomeADeniedTemporaryPlaceHidesAlready)
{
    // The data folder under a temporary folder: the home's own entry would need a mount point
    // inside the denied place, which the sandbox cannot make.
    Tree tree;
    // The parent of root now plays the denied temporary place, so the whole tree, home included,
    // lies below it.
    tree.system.denied_temporary_places = {tree.root.parent_path(), "/var/tmp"};
    auto environment = tree.environment();
    const auto tools = tree.root / "tools";
    const auto prepared = prepare_codex_sandbox_environment(environment, tree.workspace, {}, {tools}, tree.system);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().display();
    // The final false leaves out the home entry. The earlier tests omit this argument and get the
    // entry.
    EXPECT_EQ(environment["CODEX_CONFIG"], dumped(codex_sandbox_configuration(tree.home, {}, {tools}, false)));
    // The tools path shares the root but not the full home path, so finding the home text would
    // mean that its entry was written after all.
    EXPECT_EQ(environment["CODEX_CONFIG"].find(tree.home.string()), std::string::npos);
    // The home entry may be dropped only while the denial that covers it stays in the document.
    EXPECT_NE(environment["CODEX_CONFIG"].find(R"(":slash_tmp":"deny")"), std::string::npos);
}

TEST(PrepareCodexSandboxEnvironment, WithTheMachinesTemporaryPlacesFollowsWhereTheDataFolderLies)
{
    Tree tree;
    // Giving just the config file leaves the denied places at their defaults, unlike in the
    // fixture.
    const CodexSystemPaths system{tree.system.config_file};  // "/tmp" and "/var/tmp"
    // Which branch applies depends on where this machine puts temporary folders, so the
    // expectation is computed. Both places are resolved first because root is canonical and /tmp
    // may itself be a link.
    const bool under_tmp = core::path_starts_with(tree.root, fs::weakly_canonical("/tmp")) ||
        core::path_starts_with(tree.root, fs::weakly_canonical("/var/tmp"));
    auto environment = tree.environment();
    ASSERT_TRUE(prepare_codex_sandbox_environment(environment, tree.workspace, {}, {}, system).has_value());
    EXPECT_EQ(environment["CODEX_CONFIG"], dumped(codex_sandbox_configuration(tree.home, {}, {}, !under_tmp)));
}

// Below a denied place the home has no deny entry of its own. A folder opened at or above the home
// would then uncover it, so preparation has to refuse instead of writing such a document.
TEST(PrepareCodexSandboxEnvironment, RefusesAHomeUnderADeniedTemporaryPlaceThatTheDocumentOpens)
{
    struct Case {
        const char* name;
        std::vector<fs::path> writable;
        std::vector<fs::path> readable;
        std::optional<fs::path> codex_path;
    };
    Tree tree;
    tree.system.denied_temporary_places = {tree.root.parent_path()};
    // The home is root/agent-runtimes/codex/home. The cases open it by an ancestor, by itself, by
    // a readable ancestor and by CODEX_PATH, which counts because it joins the readable paths.
    const Case cases[] = {
        {"a writable root holding the home", {tree.root / "agent-runtimes"}, {}, std::nullopt},
        {"the home itself writable", {tree.home}, {}, std::nullopt},
        {"a readable path holding the home", {}, {tree.root}, std::nullopt},
        {"CODEX_PATH holding the home", {}, {}, tree.root / "agent-runtimes/codex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tree is shared by the cases, but the map is rebuilt so that CODEX_PATH from one case
        // cannot reach another.
        auto environment = tree.environment();
        if (c.codex_path)
            environment["CODEX_PATH"] = c.codex_path->string();
        const auto prepared =
            prepare_codex_sandbox_environment(environment, tree.workspace, c.writable, c.readable, tree.system);
        ASSERT_FALSE(prepared.has_value());
        EXPECT_EQ(prepared.error().code(), AgentClientErrorCode::UnavailableRuntime);
        EXPECT_EQ(prepared.error().display(), std::string(kCodexHomeInsideOpenedTemporaryPlace));
        // The refusal comes before any effect: no document in the environment, and no temporary
        // folder in the workspace.
        EXPECT_FALSE(environment.contains("CODEX_CONFIG"));
        EXPECT_FALSE(fs::exists(tree.workspace / ".talvaro-tmp"));
    }
}

TEST(PrepareCodexSandboxEnvironment, EmptiesTheNpmConfigurationEachTime)
{
    Tree tree;
    auto environment = tree.environment();
    ASSERT_TRUE(prepare_codex_sandbox_environment(environment, tree.workspace, {}, {}, tree.system).has_value());
    const auto npmrc = tree.workspace / ".talvaro-tmp/npmrc";
    // Plays the part of settings left behind by an earlier run in the same workspace. The next
    // launch must not pick them up, whereas the cached file beside them should be reused.
    test_support::write_file(npmrc, "registry=http://127.0.0.1:9/\n");
    test_support::write_file(tree.workspace / ".talvaro-tmp/npm-cache/kept", "k");
    // The second call also shows that preparation accepts the temporary folders it made itself.
    ASSERT_TRUE(prepare_codex_sandbox_environment(environment, tree.workspace, {}, {}, tree.system).has_value());
    EXPECT_EQ(test_support::read_file(npmrc), "");
    EXPECT_EQ(test_support::read_file(tree.workspace / ".talvaro-tmp/npm-cache/kept"), "k");
}

TEST(PrepareCodexSandboxEnvironment, RefusesAPlantedNpmrcLinkAndLeavesItsTargetUntouched)
{
    struct Case {
        std::string name;
        bool hard;
        std::string error_suffix;
    };
    // The symbolic link fails with ELOOP, 40 on Linux. A hard link opens like an ordinary file, so
    // it must be told by its link count, and the error is EMLINK, 31.
    const Case cases[] = {
        {"symbolic link", false, ": Too many levels of symbolic links (os error 40)"},
        {"hard link", true, ": Too many links (os error 31)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        const auto host_file = tree.root / "host-file";
        test_support::write_file(host_file, "the Host's own content\n");
        // The folder is made beforehand so that the planted npmrc is in place when preparation
        // opens it.
        fs::create_directories(tree.workspace / ".talvaro-tmp");
        const auto npmrc = tree.workspace / ".talvaro-tmp/npmrc";
        if (c.hard)
            fs::create_hard_link(host_file, npmrc);
        else
            fs::create_symlink(host_file, npmrc);

        auto environment = tree.environment();
        const auto prepared = prepare_codex_sandbox_environment(environment, tree.workspace, {}, {}, tree.system);
        ASSERT_FALSE(prepared.has_value());
        EXPECT_EQ(prepared.error().display(), "open " + npmrc.string() + c.error_suffix);
        EXPECT_EQ(prepared.error().code(), AgentClientErrorCode::UnavailableRuntime);
        // Emptying the file must wait until the link check has passed. Truncating while opening
        // would already have wiped host-file through the hard link.
        EXPECT_EQ(test_support::read_file(host_file), "the Host's own content\n");
        EXPECT_FALSE(environment.contains("CODEX_CONFIG"));
    }
}

TEST(PrepareCodexSandboxEnvironment, RefusesAPlantedFifoWithoutWaitingForAReader)
{
    Tree tree;
    fs::create_directories(tree.workspace / ".talvaro-tmp");
    const auto npmrc = tree.workspace / ".talvaro-tmp/npmrc";
    // Opening a FIFO for writing normally blocks until a reader appears, which would hang the
    // launch. A non-blocking open fails at once with ENXIO, the error 6 expected below.
    ASSERT_EQ(::mkfifo(npmrc.c_str(), 0600), 0);
    auto environment = tree.environment();
    const auto prepared = prepare_codex_sandbox_environment(environment, tree.workspace, {}, {}, tree.system);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().display(), "open " + npmrc.string() + ": No such device or address (os error 6)");
}

TEST(PrepareCodexSandboxEnvironment, RefusesEachUnsafeLayoutWithItsText)
{
    struct Case {
        std::string name;
        // Each case may change the tree, the map or the workspace path, all passed by reference,
        // before the call is made.
        std::function<void(Tree&, EnvironmentMap&, fs::path&)> arrange;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no CODEX_HOME", [](Tree&, EnvironmentMap& environment, fs::path&) { environment.erase("CODEX_HOME"); },
         "Codex requires its managed home"},
        {"workspace equal to the home", [](Tree& tree, EnvironmentMap&, fs::path& workspace) { workspace = tree.home; },
         "Codex workspace and credential home must be separate"},
        {"workspace inside the home",
         [](Tree& tree, EnvironmentMap&, fs::path& workspace) {
             // The folder is created so that the nesting is what gets refused, and not a missing
             // workspace.
             workspace = tree.home / "inner";
             fs::create_directories(workspace);
         },
         "Codex workspace and credential home must be separate"},
        {"home inside the workspace",
         [](Tree& tree, EnvironmentMap& environment, fs::path&) {
             fs::create_directories(tree.workspace / "codex-home");
             environment["CODEX_HOME"] = (tree.workspace / "codex-home").string();
         },
         "Codex workspace and credential home must be separate"},
        {"home reaching the workspace through a link",
         [](Tree& tree, EnvironmentMap& environment, fs::path&) {
             // As text the two paths look separate. The overlap shows once the link is resolved,
             // so the comparison has to use canonical paths.
             fs::create_directory_symlink(tree.workspace, tree.root / "home-alias");
             environment["CODEX_HOME"] = (tree.root / "home-alias").string();
         },
         "Codex workspace and credential home must be separate"},
        {"temporary folder that is a link",
         [](Tree& tree, EnvironmentMap&, fs::path&) {
             // Also serves as a probe: anything written through the link would land here, and the
             // last check of the loop finds it empty.
             fs::create_directories(tree.root / "elsewhere");
             fs::create_directory_symlink(tree.root / "elsewhere", tree.workspace / ".talvaro-tmp");
         },
         "Codex temporary directory must not be a symlink"},
        {"npm cache that is a link",
         [](Tree& tree, EnvironmentMap&, fs::path&) {
             fs::create_directories(tree.root / "elsewhere");
             // The outer folder is real this time, so the check has to be applied to npm-cache
             // separately.
             fs::create_directories(tree.workspace / ".talvaro-tmp");
             fs::create_directory_symlink(tree.root / "elsewhere", tree.workspace / ".talvaro-tmp/npm-cache");
         },
         "Codex temporary directory must not be a symlink"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        auto environment = tree.environment();
        auto workspace = tree.workspace;
        // Runs after the copies are taken, so a case can replace the workspace argument while
        // tree.workspace keeps the original path.
        c.arrange(tree, environment, workspace);
        environment["INITIAL_AGENT_MODE"] = "full-access";
        const auto prepared = prepare_codex_sandbox_environment(environment, workspace, {}, {}, tree.system);
        ASSERT_FALSE(prepared.has_value());
        EXPECT_EQ(prepared.error().display(), c.error);
        EXPECT_EQ(prepared.error().code(), AgentClientErrorCode::UnavailableRuntime);
        EXPECT_FALSE(environment.contains("CODEX_CONFIG"));
        // Cases without an elsewhere folder pass by the first half; is_empty would throw on a path
        // that does not exist.
        EXPECT_TRUE(!fs::exists(tree.root / "elsewhere") || fs::is_empty(tree.root / "elsewhere"));
    }
}

TEST(PrepareCodexSandboxEnvironment, ReportsAMissingWorkspace)
{
    Tree tree;
    auto environment = tree.environment();
    // The path is absent, so canonicalising it fails with ENOENT. The error keeps the path as the
    // caller gave it, since there is no canonical one to show.
    const auto missing = tree.root / "agent-workspaces/missing";
    const auto prepared = prepare_codex_sandbox_environment(environment, missing, {}, {}, tree.system);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().display(),
              "canonicalize " + missing.string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace talvaro::agent_runtimes::codex::codex_sandbox_configuration_test
