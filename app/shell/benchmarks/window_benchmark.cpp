// Time from process start to the main window shown, for the shell and for a bare WebKitGTK window
// loading the same page, side by side; and the resident memory once shown (the process alone, and
// with its web processes). Run by hand under a display (scripts/with-own-display); never by CTest.
//
// talvaro_shell_window_benchmark [rounds]

#include "core/process.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace talvaro;

// CLOCK_MONOTONIC is shared by all processes, so a time printed by a child can be subtracted from
// one taken here.
long long monotonic_nanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// The line reads like "VmRSS:   51200 kB": stol skips the blanks and stops at the unit, giving
// 51200. A process that has already ended has no such line and counts as 0.
long resident_kilobytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return 0;
}

std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return children;
    while (auto* entry = readdir(proc)) {
        // Entries of /proc that are not processes, such as "self" or "meminfo", convert to 0 and
        // are skipped.
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The process name stands in parentheses and may itself hold blanks or parentheses, so
        // fields are counted from the last one. In "42 (a b) S 7 …" the rest starts at "S 7",
        // which gives parent 7. A process that ended meanwhile yields empty text and is skipped.
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent)
            children.push_back(pid);
    }
    closedir(proc);
    return children;
}

// Walks down through children of children, since web processes need not be direct children. Pages
// shared between processes count once in each of them.
long tree_kilobytes(pid_t root)
{
    long total = resident_kilobytes(root);
    for (const auto child : children_of(root))
        total += tree_kilobytes(child);
    return total;
}

struct Sample {
    double milliseconds = 0;
    long own_kilobytes = 0;
    long tree_kilobytes = 0;
};

// Runs one program once and fills `out` only on success. The program has to print "shown <ns>" as
// its first line and stay alive long enough for its memory to be read.
bool sample(const core::SpawnOptions& options, Sample& out)
{
    // Taken before the spawn, so creating the process is part of the measured time.
    const auto started = monotonic_nanoseconds();
    auto child = core::ChildProcess::spawn(options);
    if (!child)
        return false;
    const auto output = child->take_stdout();
    std::string line;
    char c = 0;
    // Reads byte by byte up to the newline instead of to the end of the output, which would come
    // only when the process ends and its memory can no longer be read.
    while (::read(output.get(), &c, 1) == 1 && c != '\n')
        line.push_back(c);
    long long shown = 0;
    if (std::sscanf(line.c_str(), "shown %lld", &shown) != 1) {
        std::fprintf(stderr, "unexpected output: %s\n", line.c_str());
        return false;
    }
    // Nanoseconds to milliseconds: 350000000 ns between start and shown give 350.0.
    out.milliseconds = static_cast<double>(shown - started) / 1e6;
    out.own_kilobytes = resident_kilobytes(child->pid());
    out.tree_kilobytes = tree_kilobytes(child->pid());
    core::discard(child->wait());  // it ends by itself a second after it is shown
    return true;
}

// Takes a copy, so the caller's order survives the sort. For an even count it picks the upper of
// the two middle values: of 10 rounds, the sixth smallest.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    // Without an argument 10 rounds run; "0" or a word that is no number gives 1, so the medians
    // always have a sample.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    core::SpawnOptions shell{.program = SHELL_DRIVER, .args = {"shown"}, .pipe_stdin = false, .pipe_stderr = false};
    core::SpawnOptions bare{.program = BARE_WINDOW,
                            .args = {std::string(UI_DIR) + "/index.html"},
                            .pipe_stdin = false,
                            .pipe_stderr = false};
    std::vector<double> shell_times, bare_times, shell_own, shell_tree, bare_own, bare_tree;
    for (int round = 0; round < rounds; ++round) {
        // Alternated, so a slow moment of the machine weighs on both.
        Sample s, b;
        // One failed sample ends the whole run with code 1 before any table is printed.
        if (!sample(shell, s) || !sample(bare, b))
            return 1;
        shell_times.push_back(s.milliseconds);
        bare_times.push_back(b.milliseconds);
        shell_own.push_back(static_cast<double>(s.own_kilobytes));
        shell_tree.push_back(static_cast<double>(s.tree_kilobytes));
        bare_own.push_back(static_cast<double>(b.own_kilobytes));
        bare_tree.push_back(static_cast<double>(b.tree_kilobytes));
    }
    const double shell_ms = median(shell_times), bare_ms = median(bare_times);
    std::printf("rounds: %d (medians)\n", rounds);
    std::printf("%-22s %14s %16s %26s\n", "", "start→shown", "resident (own)", "resident (with web procs)");
    std::printf("%-22s %11.1f ms %13.1f MB %23.1f MB\n", "talvaro shell", shell_ms, median(shell_own) / 1024,
                median(shell_tree) / 1024);
    std::printf("%-22s %11.1f ms %13.1f MB %23.1f MB\n", "bare WebKitGTK window", bare_ms, median(bare_own) / 1024,
                median(bare_tree) / 1024);
    // Above 1 the shell is slower: 300 ms against 200 ms prints 1.50. A zero median for the bare
    // window prints 0 instead of dividing by it.
    std::printf("ratio: %.2f×\n", bare_ms > 0 ? shell_ms / bare_ms : 0);
    return 0;
}
