// The product binary started as the Host starts it, with its data directory in a test folder.

#include "agent_persistence/agent_installation_repository.hpp"
#include "agent_persistence/database.hpp"
#include "app/tests/recording_shell.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// POSIX leaves it to the program to declare this variable. Xvfb gets it unchanged, while the
// binary gets an edited copy.
extern char** environ;

namespace talvaro::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An X server of the test's own: no window manager, a display number the server picks itself,
// so tests running side by side never share one.
class VirtualDisplay {
public:
    // Blocks until the server has reported its display number. Any failure on the way leaves the
    // name empty, which the fixture's SetUp turns into a failed test.
    VirtualDisplay()
    {
        int ready[2];
        // Close-on-exec keeps both pipe ends out of the programs started here; only the duplicate
        // made below is passed on.
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicate does not inherit close-on-exec, so the server finds it open as descriptor
        // 3, the number given to -displayfd.
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::string program = "Xvfb";
        std::vector<std::string> arguments{program, "-displayfd",   "3",         "-screen",
                                           "0",     "1280x1024x24", "-nolisten", "tcp"};
        // These pointers lead into the strings of arguments, which must not change until the spawn
        // is done.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        // A failed spawn returns an error number and leaves the pid unspecified, so it is put back
        // to -1 for the destructor's check.
        if (posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        // The server writes its display number once it accepts connections.
        std::string number;
        // With the parent's write end closed, a server that exits early ends the loop through end
        // of file instead of blocking it. Reading "7" and a newline gives the name ":7".
        char c = 0;
        while (pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n')
            number.push_back(c);
        ::close(ready[0]);
        if (!number.empty())
            name_ = ":" + number;
    }
    // A copy would signal and reap the same process a second time.
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    ~VirtualDisplay()
    {
        // The check matters beyond tidiness: kill with -1 signals every process the user may
        // signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // ":N", or empty when the server did not start.
    const std::string& name() const noexcept { return name_; }

    // Whether a window titled `title` is mapped and viewable, as the X server sees it.
    bool shows(std::string_view title) const
    {
        // While the window does not exist yet, xwininfo complains on standard error; that is
        // normal during polling and is dropped.
        const std::string command = "xwininfo -display " + name_ + " -name '" + std::string(title) + "' 2>/dev/null";
        FILE* output = ::popen(command.c_str(), "r");
        if (output == nullptr)
            return false;
        std::string text;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, output) != nullptr)
            text += buffer;
        ::pclose(output);
        // A missing window, an unmapped one and a failed xwininfo all come out as false, so
        // callers can simply ask again.
        return text.find("Map State: IsViewable") != std::string::npos;
    }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// One run of the binary; killed if a test leaves it running.
class TalvaroProcess {
public:
    TalvaroProcess(const fs::path& data_directory, const fs::path& output, const VirtualDisplay& display)
    {
        // The binary checks for updates at once; through a proxy on a closed local port that check
        // fails without looking the update site's name up.
        std::vector<std::string> environment{"TALVARO_DATA_DIR=" + data_directory.string(),
                                             "https_proxy=http://127.0.0.1:9", "HTTPS_PROXY=http://127.0.0.1:9",
                                             "DISPLAY=" + display.name()};
        // The trailing equals sign makes each entry match a whole variable name. The no_proxy
        // variables and WAYLAND_DISPLAY are dropped without a replacement, as they could lead the
        // binary past the proxy or the virtual display.
        constexpr std::string_view kReplaced[] = {"TALVARO_DATA_DIR=", "https_proxy=", "HTTPS_PROXY=",    "no_proxy=",
                                                  "NO_PROXY=",         "DISPLAY=",     "WAYLAND_DISPLAY="};
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (std::ranges::none_of(kReplaced,
                                     [&](std::string_view name) { return std::string_view(*entry).starts_with(name); }))
                environment.emplace_back(*entry);
        // Pointers are taken only once environment is complete, because growing the vector can
        // move the strings.
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = TALVARO_BINARY_DIR "/app/talvaro";
        char* argv[] = {program.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // Standard error goes to a file truncated at each start, so a test can read the reason for
        // a failed start from it.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    TalvaroProcess(const TalvaroProcess&) = delete;
    TalvaroProcess& operator=(const TalvaroProcess&) = delete;
    ~TalvaroProcess()
    {
        // Once a status is stored the process has been reaped and its id may belong to another
        // one, so it must not be signalled.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    // Call this only after started() has returned true, since a pid of -1 would address far more
    // than this process.
    void terminate() const { ::kill(pid_, SIGTERM); }

    // The wait status once the process has ended, within ten seconds.
    std::optional<int> ended()
    {
        // waitpid returns 0 while the process runs and can reap it only once. Keeping the status
        // lets a later call return it again, although waitpid itself would then fail.
        test_support::eventually([&] {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = status;
            return status_.has_value();
        });
        return status_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Reads the log anew at each call and looks for a whole message, not a part of one, which makes it
// fit for polling.
bool logged(const fs::path& data_directory, std::string_view message)
{
    const auto messages = testing::log_messages(data_directory);
    return std::ranges::find(messages, message) != messages.end();
}

// Counts the products recorded as missing, so 3 means that each product listed here has a record
// in that state. A database that cannot be opened counts as 0.
std::size_t installation_records(const fs::path& data_directory)
{
    auto pool = agent_persistence::sqlite::ConnectionPool::open(data_directory / "talvaro.sqlite");
    if (!pool)
        return 0;
    std::size_t found = 0;
    for (const auto product :
         {domain::AgentProductName::ClaudeCode, domain::AgentProductName::Codex, domain::AgentProductName::GrokBuild}) {
        const auto record = agent_persistence::get_agent_installation_record(*pool, product);
        // Two layers are checked before the state: the query may fail, and a successful one may
        // find no record. The resulting bool adds 0 or 1.
        found += record && record->has_value() && (*record)->state == domain::AgentInstallationState::Missing;
    }
    return found;
}

class StartupProcessTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no binary is started without a
    // display.
    void SetUp() override { ASSERT_FALSE(display_.name().empty()) << "Xvfb did not start"; }

    VirtualDisplay display_;
    test_support::TempDir temp_{"talvaro-process"};
    // The folder is not created here: the first test leaves that to the binary, the second makes
    // it for its database, and the third puts a file in its place.
    const fs::path data_ = temp_.path() / "data";
    const fs::path output_ = temp_.path() / "stderr";
};

TEST_F(StartupProcessTest, CreatesTheLogTheDatabaseAndTheAgentsFolderAndEndsOnTermination)
{
    TalvaroProcess talvaro(data_, output_, display_);
    ASSERT_TRUE(talvaro.started());
    ASSERT_TRUE(test_support::eventually([&] { return logged(data_, "app:start"); }));
    // Checked once without polling, so the records have to be written before app:start is logged.
    EXPECT_EQ(installation_records(data_), 3u);
    EXPECT_TRUE(fs::is_directory(data_ / "agents"));
    struct stat log_file {};
    ASSERT_EQ(::stat((data_ / "logs/main.log").c_str(), &log_file), 0);
    // The mask strips the file type and keeps the permission bits: 0100600 for a regular file
    // becomes 0600.
    EXPECT_EQ(log_file.st_mode & 07777, 0600);
    EXPECT_TRUE(test_support::eventually([&] { return display_.shows("Talvaro"); })) << "no window shown";

    talvaro.terminate();
    const auto status = talvaro.ended();
    ASSERT_TRUE(status.has_value());
    // A process killed by SIGTERM itself would make WIFEXITED false, so this asks for an orderly
    // exit with code 0.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

TEST_F(StartupProcessTest, ADatabaseOfANewerVersionIsLoggedAndStartUpGoesOn)
{
    fs::create_directories(data_);
    {
        // The pool is closed at the end of this scope, before the binary opens the same file.
        agent_persistence::DatabaseStateCell scratch;
        auto pool = agent_persistence::initialize_database(scratch, data_ / "talvaro.sqlite").value();
        ASSERT_TRUE(pool.acquire().value()->execute_script(
            "INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) "
            "VALUES (99, 'later', TRUE, x'00', 0);"));
    }
    TalvaroProcess talvaro(data_, output_, display_);
    ASSERT_TRUE(talvaro.started());
    ASSERT_TRUE(test_support::eventually([&] { return logged(data_, "app:start"); }));
    const auto lines = testing::log_lines(data_);
    // Searched by message, as the log also holds other lines, app:start among them.
    const auto failure = std::ranges::find_if(
        lines, [](const json& line) { return line.at("message") == "Failed to initialize Agent Installation"; });
    ASSERT_NE(failure, lines.end());
    EXPECT_EQ(failure->at("level"), "error");
    EXPECT_EQ(failure->at("meta"),
              (json{{"error", "This database was created by a newer version of Talvaro."},
                    {"subsystem", "agent-installation"}}));
    EXPECT_TRUE(test_support::eventually([&] { return display_.shows("Talvaro"); })) << "no window shown";

    talvaro.terminate();
    const auto status = talvaro.ended();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

TEST_F(StartupProcessTest, ADataFolderThatIsAFileEndsTheProcessWithTheReason)
{
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the process starts.
    std::ofstream(data_) << "not a folder";
    TalvaroProcess talvaro(data_, output_, display_);
    ASSERT_TRUE(talvaro.started());
    const auto status = talvaro.ended();
    ASSERT_TRUE(status.has_value());
    // A set-up that fails before the main log exists ends the process as a panic, told on
    // standard error only.
    EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    // Found as a part of the output, so other text may stand around it; error 20 is ENOTDIR on
    // Linux.
    EXPECT_NE(test_support::read_file(output_).find("the application data directory could not be created: mkdir " +
                                                    data_.string() + ": Not a directory (os error 20)\n"),
              std::string::npos)
        << test_support::read_file(output_);
    EXPECT_FALSE(fs::exists(temp_.path() / "logs"));
}

}  // namespace
}  // namespace talvaro::app
