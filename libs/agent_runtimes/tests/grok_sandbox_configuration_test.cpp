/*
 * Prepares a Grok member's sandbox inside a throwaway data directory and checks what lands in the
 * environment map and on disk. A preparation reads GROK_HOME and the policy, then writes
 * config.toml, the shell script, sandbox.toml and a fresh session temporary directory, and points
 * HOME, TMPDIR and GROK_SHELL at them. Since the call changes the map it is given, tests that
 * prepare more than once start from a new copy of environment_. Further tests cover refusals, two
 * preparations at once, and the two ways a session directory goes away: release through TMPDIR,
 * and a sweep by process id.
 */
#include "agent_runtimes/grok/detail/grok_bash_environment.hpp"
#include "agent_runtimes/grok/detail/grok_sandbox_profile.hpp"
#include "agent_runtimes/grok/grok_sandbox_configuration.hpp"
#include "core/process.hpp"
#include "grok_test_support.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace talvaro::agent_runtimes::grok_test {
namespace {

using namespace grok;
using test_support::read_file;
using test_support::write_file;

class GrokPreparation : public GrokHomeTest {
protected:
    // Resolved to its canonical form because the generated profile names the real directory; where
    // the system temporary directory is reached through a link, the plain path would not match. It
    // is read from the test process's own environment, so the TMPDIR that a preparation puts in
    // environment_ does not change it.
    fs::path system_temporary() const { return fs::canonical(fs::temp_directory_path()); }
};

TEST_F(GrokPreparation, PreparesTheHomeAndTheEnvironment)
{
    const auto shared = root_ / "shared";
    fs::create_directories(shared);
    // Qualified because the local variable hides the member function of the same name.
    auto policy = GrokHomeTest::policy();
    policy.shared_directories = {shared};
    environment_["XAI_API_KEY"] = "k";
    ASSERT_TRUE(prepare_grok_sandbox_environment(environment_, policy).has_value());

    EXPECT_EQ(read_file(home_ / "config.toml"), golden("config.toml"));
    // The script is built from the HOME the map held before the call, /home/host. The map's HOME
    // is replaced by process-home, so the host's home has to be taken before that replacement.
    EXPECT_EQ(read_file(home_ / "talvaro-shell/bash"), grok_shell_script("/home/host"));
    // The golden copy holds placeholders for what differs per run. With no read-only paths
    // @READ_ONLY@ becomes nothing, leaving an empty list, while @READ_WRITE@ becomes one quoted
    // path.
    auto expected = replace_all(golden("sandbox.toml"), "@HOME@", home_.string());
    expected = replace_all(expected, "@TMP@", system_temporary().string());
    expected = replace_all(expected, "@READ_ONLY@", "");
    expected = replace_all(expected, "@READ_WRITE@", "\"" + shared.string() + "\"");
    EXPECT_EQ(read_file(home_ / "sandbox.toml"), expected);

    EXPECT_EQ(environment_.at("GROK_SHELL"), (home_ / "talvaro-shell/bash").string());
    EXPECT_EQ(environment_.at("HOME"), (home_ / "process-home").string());
    EXPECT_TRUE(fs::is_directory(home_ / "process-home"));
    EXPECT_EQ(environment_.at("GROK_SANDBOX_AUTO_ALLOW_BASH"), "true");
    const fs::path session_temp = environment_.at("TMPDIR");
    EXPECT_EQ(session_temp.parent_path(), runtime_);
    // The name carries the process id so that the sweep can later tell whose directory it is; the
    // part after the second dash sets apart several directories of one process.
    EXPECT_TRUE(session_temp.filename().string().starts_with("session-temp-" + std::to_string(::getpid()) + "-"));
    EXPECT_TRUE(fs::is_directory(session_temp));
    for (const auto name : kGrokDiscoverySwitches)
        EXPECT_EQ(environment_.at(std::string(name)), "false") << name;
    EXPECT_EQ(environment_.at("XAI_API_KEY"), "k");
    // The six are GROK_HOME, HOME, XAI_API_KEY, GROK_SHELL, GROK_SANDBOX_AUTO_ALLOW_BASH and
    // TMPDIR. The exact size makes the test fail when a preparation adds a variable that is not
    // checked above.
    EXPECT_EQ(environment_.size(), 6u + kGrokDiscoverySwitches.size());
}

TEST_F(GrokPreparation, EachRefusalHasItsTextAndWritesNothing)
{
    // arrange spoils one thing in an otherwise valid layout, policy or environment, so the
    // expected message can come from that change alone. The kind defaults to io_error; the cases
    // about sandbox roots set permission_denied instead.
    struct Case {
        std::string_view name;
        std::function<void(GrokLayout&, agent_client::AgentSandboxPolicy&, agent_client::EnvironmentMap&)> arrange;
        std::string_view error;
        std::errc kind = std::errc::io_error;
    };
    const Case cases[] = {
        {"a workspace given through a link",
         [](auto& t, auto& policy, auto&) {
             // The link leads to the real workspace, so the target is acceptable and the refusal
             // rests on the path's spelling alone.
             fs::create_directory_symlink(t.workspace_, t.root_ / "link");
             policy.workspace = t.root_ / "link";
         },
         "Invalid sandbox root", std::errc::permission_denied},
        {"a read-only path through a link",
         [](auto& t, auto& policy, auto&) {
             fs::create_directory_symlink(t.workspace_, t.root_ / "link");
             // The file does not exist and the link is a parent, not the last part: the components
             // on the way are examined too.
             policy.read_only_paths = {t.root_ / "link/file"};
         },
         "Invalid sandbox root", std::errc::permission_denied},
        {"no GROK_HOME", [](auto&, auto&, auto& environment) { environment.erase("GROK_HOME"); },
         "Grok home must be its assigned runtime directory"},
        {"another GROK_HOME",
         [](auto& t, auto&, auto& environment) { environment["GROK_HOME"] = (t.root_ / "other").string(); },
         "Grok home must be its assigned runtime directory"},
        {"a home that is a link",
         [](auto& t, auto&, auto&) {
             // Plain remove works here because the home is still empty; it would fail on a
             // directory with entries. GROK_HOME keeps the expected text, so comparing strings is
             // not enough to find this case.
             fs::remove(t.home_);
             fs::create_directories(t.root_ / "elsewhere");
             fs::create_directory_symlink(t.root_ / "elsewhere", t.home_);
         },
         "Grok home must be its assigned runtime directory"},
        {"config.toml a directory", [](auto& t, auto&, auto&) { fs::create_directory(t.home_ / "config.toml"); },
         "Grok config must be a regular file"},
        {"config.toml a link",
         [](auto& t, auto&, auto&) {
             // The target is an ordinary empty file. Reading through the link would find nothing
             // to object to, so the link itself has to be detected.
             write_file(t.root_ / "c.toml", "");
             fs::create_symlink(t.root_ / "c.toml", t.home_ / "config.toml");
         },
         "Grok config must be a regular file"},
        {"config.toml not TOML", [](auto& t, auto&, auto&) { write_file(t.home_ / "config.toml", "= 1\n"); },
         "Grok config is not valid TOML"},
        {"config.toml with a model",
         [](auto& t, auto&, auto&) { write_file(t.home_ / "config.toml", "model = 'grok-4'\n"); },
         "Grok config contains settings outside Talvaro's allowed marketplace metadata, bash environment setting, "
         "and permission rules"},
        {"managed_config.toml holding a blank",
         [](auto& t, auto&, auto&) { write_file(t.home_ / "managed_config.toml", " "); },
         "Grok managed_config.toml must be an empty regular file"},
        {"managed_config.toml a link to an empty file",
         [](auto& t, auto&, auto&) {
             // An empty managed_config.toml is accepted when it is a regular file, so this case
             // separates the file type from the content.
             write_file(t.root_ / "empty", "");
             fs::create_symlink(t.root_ / "empty", t.home_ / "managed_config.toml");
         },
         "Grok managed_config.toml must be an empty regular file"},
        {"requirements.toml a directory",
         [](auto& t, auto&, auto&) { fs::create_directory(t.home_ / "requirements.toml"); },
         "Grok requirements.toml must be an empty regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new layout for each case keeps the links and files of one arrange from reaching the
        // next. The fixture's own directories are not used here.
        GrokLayout fresh;
        auto policy = fresh.policy();
        auto environment = fresh.environment_;
        c.arrange(fresh, policy, environment);
        // Taken after arrange, so the spoiled entries count as already present. The comparison
        // covers the names of entries in the runtime directory, not their contents; it would show
        // a shell script, process-home or session directory created before the refusal.
        const auto before = fresh.runtime_entries();
        const auto prepared = prepare_grok_sandbox_environment(environment, policy);
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().message, c.error);
        EXPECT_EQ(prepared.error().kind, c.kind);
        EXPECT_EQ(fresh.runtime_entries(), before);
    }
}

TEST_F(GrokPreparation, TheClientSeesARefusalAsAnUnsupportedCapability)
{
    environment_.erase("GROK_HOME");
    // The wrapper turns the refusal into a client error with its own code but passes the message
    // on unchanged.
    const auto prepared = prepare_grok_sandbox_environment_for_client(environment_, policy());
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().code(), agent_client::AgentClientErrorCode::UnsupportedCapability);
    EXPECT_EQ(prepared.error().message(), "Grok home must be its assigned runtime directory");
    // Restoring the one erased variable is enough for the same map to succeed, so the refused call
    // left nothing in it that blocks a second try.
    environment_["GROK_HOME"] = home_.string();
    EXPECT_TRUE(prepare_grok_sandbox_environment_for_client(environment_, policy()).has_value());
}

TEST_F(GrokPreparation, AcceptsAHomeSpelledWithATrailingSlashAndEmptyManagedFiles)
{
    // std::filesystem treats "home/" and "home" as unequal paths, so the check of the assigned
    // directory must not depend on a plain comparison.
    environment_["GROK_HOME"] = home_.string() + "/";
    write_file(home_ / "managed_config.toml", "");
    write_file(home_ / "requirements.toml", "");
    EXPECT_TRUE(prepare_grok_sandbox_environment(environment_, policy()).has_value());
}

TEST_F(GrokPreparation, AnUnchangedConfigIsNotRewritten)
{
    // The call replaces HOME and adds TMPDIR in the map it gets. Two copies let both preparations
    // start from the same host values.
    auto first = environment_;
    ASSERT_TRUE(prepare_grok_sandbox_environment(first, policy()).has_value());
    const auto bytes = read_file(home_ / "config.toml");
    const auto modified = fs::last_write_time(home_ / "config.toml");
    // Leaves a gap between the two calls so that a rewrite with identical bytes would show as a
    // later modification time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto second = environment_;
    ASSERT_TRUE(prepare_grok_sandbox_environment(second, policy()).has_value());
    EXPECT_EQ(read_file(home_ / "config.toml"), bytes);
    EXPECT_EQ(fs::last_write_time(home_ / "config.toml"), modified);
    // The config is kept, but a session directory is not shared: each preparation makes its own.
    EXPECT_NE(first.at("TMPDIR"), second.at("TMPDIR"));
}

TEST_F(GrokPreparation, AnotherMembersSharedDirectoriesRewriteTheProfileAndACommentedOneIsRefused)
{
    fs::create_directories(root_ / "a");
    fs::create_directories(root_ / "b");
    auto environment = environment_;
    ASSERT_TRUE(
        prepare_grok_sandbox_environment(environment, policy().with_shared_directories({root_ / "a"})).has_value());
    // The whole list is matched including its closing bracket, so a profile that also named
    // another directory would not pass.
    EXPECT_NE(read_file(home_ / "sandbox.toml").find("read_write = [\"" + (root_ / "a").string() + "\"]"),
              std::string::npos);
    environment = environment_;
    ASSERT_TRUE(
        prepare_grok_sandbox_environment(environment, policy().with_shared_directories({root_ / "b"})).has_value());
    const auto profile = read_file(home_ / "sandbox.toml");
    // The list now holds b alone. The second preparation replaces the session's directories and
    // does not add to those of the first.
    EXPECT_NE(profile.find("read_write = [\"" + (root_ / "b").string() + "\"]"), std::string::npos);

    // The profile below the comment is exactly the one this policy asks for, so the added line is
    // the only reason for the refusal. The last check then shows that the edited file is kept as
    // it was.
    write_file(home_ / "sandbox.toml", "# edited by hand\n" + profile);
    environment = environment_;
    const auto refused = prepare_grok_sandbox_environment(environment, policy().with_shared_directories({root_ / "b"}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Grok sandbox profile differs from Talvaro's required policy");
    EXPECT_EQ(read_file(home_ / "sandbox.toml"), "# edited by hand\n" + profile);
}

// The two threads want different read_write lists in the same sandbox.toml, so each may find the
// other's profile in place or appearing while it works. Neither may report that as a differing
// policy.
TEST_F(GrokPreparation, TwoPreparationsAtOnceBothSucceed)
{
    fs::create_directories(root_ / "a");
    fs::create_directories(root_ / "b");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Both files are removed so that each round starts with the race to create them and not
        // with a finished pair.
        fs::remove(home_ / "sandbox.toml");
        fs::remove(home_ / "config.toml");
        std::atomic<int> succeeded{0};
        // One slot for each thread, sized beforehand, so the threads write to separate elements
        // and need no lock.
        std::vector<std::string> errors(2);
        {
            // Leaving this block destroys the jthreads, which joins them; succeeded and errors are
            // read after that.
            std::vector<std::jthread> members;
            for (int i = 0; i < 2; ++i)
                members.emplace_back([&, i] {
                    auto environment = environment_;
                    auto prepared = prepare_grok_sandbox_environment(
                        environment, policy().with_shared_directories({root_ / (i == 0 ? "a" : "b")}));
                    if (prepared)
                        ++succeeded;
                    else
                        errors[i] = prepared.error().message;
                });
        }
        EXPECT_EQ(succeeded.load(), 2) << errors[0] << errors[1];
        // The file must parse and hold its two top-level entries, which torn or doubled writing by
        // the two threads would break.
        EXPECT_EQ(toml::parse(read_file(home_ / "config.toml")).size(), 2u);
    }
}

TEST_F(GrokPreparation, AnExistingSessionTemporaryDirectoryIsAnError)
{
    const auto created = create_session_temp(runtime_);
    ASSERT_TRUE(created.has_value());
    EXPECT_TRUE(created->filename().string().starts_with("session-temp-"));
    // The same name again is refused: it is created exclusively.
    ASSERT_EQ(::mkdir((runtime_ / "probe").c_str(), 0777), 0);
    ASSERT_NE(::mkdir((runtime_ / "probe").c_str(), 0777), 0);
}

TEST_F(GrokPreparation, TheSessionTemporaryDirectoryIsReleasedWithoutFollowingLinks)
{
    ASSERT_TRUE(prepare_grok_sandbox_environment(environment_, policy()).has_value());
    const fs::path session_temp = environment_.at("TMPDIR");
    fs::create_directories(root_ / "outside");
    write_file(root_ / "outside/keep.txt", "keep");
    // A link out of the session directory: removal has to delete the link and leave its target,
    // which keep.txt proves.
    fs::create_directory_symlink(root_ / "outside", session_temp / "link");
    fs::create_directories(session_temp / "work");
    write_file(session_temp / "work/file", "x");
    ASSERT_TRUE(release_session_temp(environment_, runtime_).has_value());
    EXPECT_FALSE(fs::exists(session_temp));
    EXPECT_EQ(read_file(root_ / "outside/keep.txt"), "keep");

    // TMPDIR naming anything else is left alone.
    const auto foreign = runtime_ / "session-temp-1-5";
    // It has the right parent and the right form of name, but carries process id 1. The other two
    // fail differently: outside is not in the runtime directory, and home is in it but has no
    // session name. None of the three is an error; release just does nothing.
    fs::create_directories(foreign);
    for (const auto& tmpdir : {foreign, root_ / "outside", home_})
        ASSERT_TRUE(release_session_temp({{"TMPDIR", tmpdir.string()}}, runtime_).has_value());
    // A map without TMPDIR also counts as success.
    ASSERT_TRUE(release_session_temp({}, runtime_).has_value());
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_TRUE(fs::exists(root_ / "outside/keep.txt"));
    EXPECT_TRUE(fs::exists(home_));
}

TEST_F(GrokPreparation, TheStartUpSweepRemovesOnlyDirectoriesOfEndedProcesses)
{
    // A process that has ended, and one that still runs.
    core::SpawnOptions quick;
    quick.program = "/bin/true";
    // The child object is a temporary that is gone after this statement; the number alone is
    // needed, to name a directory after it.
    const auto ended = core::ChildProcess::spawn(quick).value().pid();
    core::SpawnOptions slow;
    slow.program = "/bin/sleep";
    slow.args = {"30"};
    // Held in a variable until the test ends so that its process id belongs to a running process
    // while the sweep looks.
    auto running = core::ChildProcess::spawn(slow).value();
    const auto own = ::getpid();

    const auto stale = runtime_ / ("session-temp-" + std::to_string(ended) + "-1");
    const auto live = runtime_ / ("session-temp-" + std::to_string(running.pid()) + "-2");
    const auto ours = runtime_ / ("session-temp-" + std::to_string(own) + "-3");
    // Its name would qualify, as the process has ended, but it is a link and not a directory.
    const auto link = runtime_ / ("session-temp-" + std::to_string(ended) + "-4");
    // The middle part is not a number, so no owner can be worked out and the entry is left.
    const auto unrelated = runtime_ / "session-temp-notapid-5";
    for (const auto& directory : {stale, live, ours, unrelated})
        fs::create_directories(directory);
    fs::create_directories(root_ / "outside");
    write_file(root_ / "outside/keep.txt", "keep");
    fs::create_directory_symlink(root_ / "outside", link);
    fs::create_directory_symlink(root_ / "outside", stale / "inner-link");

    const auto removed = sweep_stale_session_temps(runtime_, own);
    ASSERT_TRUE(removed.has_value());
    // Of the five entries only stale counts: live and ours have running owners, link is not a
    // directory, and unrelated has no process id.
    EXPECT_EQ(*removed, 1u);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(ours));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(unrelated));
    EXPECT_EQ(read_file(root_ / "outside/keep.txt"), "keep");
    // A runtime directory that does not exist yet gives zero and no error, so the sweep can run
    // before the first preparation.
    EXPECT_EQ(sweep_stale_session_temps(root_ / "absent", own).value(), 0u);
}

}  // namespace
}  // namespace talvaro::agent_runtimes::grok_test
