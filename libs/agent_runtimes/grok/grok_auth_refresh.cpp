/*
 * Runs Grok's "models" command under a single deadline, sorts the result into ok, signed out or
 * failed, logs it and turns it into the caller's answer. refresh_grok_auth drives the rest:
 * api_key_without_saved_session may end it before a child is started, run_models spawns the child
 * and reads its output to the end, and classify judges text and exit status together. The text is
 * looked at before the status, so a signed-out message wins over a successful exit. Only that
 * outcome becomes an error; failures to start, time-outs and bad exits all end as NotRefreshed.
 */
#include "agent_runtimes/grok/grok_auth_refresh.hpp"

#include "agent_runtimes/grok/detail/grok_token_diagnostics.hpp"
#include "core/utf8.hpp"

#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

namespace talvaro::agent_runtimes::grok {

namespace auth_refresh_impl {
namespace {

using Clock = std::chrono::steady_clock;

// The wording of an error's kind, as the refresh log has always given it.
std::string error_kind_description(int error_number)
{
    switch (error_number) {
    case ENOENT: return "entity not found";
    case EACCES:
    case EPERM: return "permission denied";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case ETXTBSY: return "executable file busy";
    case EINTR: return "operation interrupted";
    case ENOMEM: return "out of memory";
    default: return "uncategorized error";
    }
}

// A fixed set instead of std::isspace, which depends on the locale and is undefined for negative
// char values.
bool is_ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view line)
{
    while (!line.empty() && is_ascii_space(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && is_ascii_space(line.back()))
        line.remove_suffix(1);
    return line;
}

// Reads the child's standard output until it ends or the deadline passes: nothing on time-out.
std::optional<std::string> read_until(int fd, Clock::time_point deadline)
{
    std::string output;
    char buffer[4096];
    for (;;) {
        // Rounded up, so 0.4 ms left still polls for 1 ms instead of counting as zero. The check
        // below must come before poll, which takes a negative time-out as "wait for ever".
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left));
        // An interrupted poll goes round again and works out the time left afresh, so signals
        // can't stretch the deadline.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return std::nullopt;
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // End of output and a read error both hand back what was gathered so far. An empty string
        // is therefore a real result, distinct from the nullopt of a time-out.
        if (got <= 0)
            return output;
        output.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace
}  // namespace auth_refresh_impl

GrokAuthRefreshOutcome classify(const core::ExitStatus& status, std::string_view standard_output)
{
    // `rest` is a view into this string, which has to live as long as the loop.
    const auto text = core::decode_lossy(standard_output);
    std::string_view rest = text;
    while (true) {
        const auto end = rest.find('\n');
        // On the last line `end` is npos and substr takes all that remains, so a message without a
        // final newline is still found. The trim also drops the "\r" of a "\r\n" ending.
        if (auth_refresh_impl::trim(rest.substr(0, end)) == "You are not authenticated.")
            return GrokAuthRefreshOutcome::signed_out();
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    if (status.success())
        return GrokAuthRefreshOutcome::ok();
    // Exit code 2 gives "exit code Some(2)"; a status without a code gives "exit code None".
    return GrokAuthRefreshOutcome::failed("exit code " +
                                          (status.code ? "Some(" + std::to_string(*status.code) + ")" : "None"));
}

void log_outcome(logging::MainLog& log, const GrokAuthRefreshOutcome& outcome,
                 std::chrono::steady_clock::time_point started)
{
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // The reason stays null in the ok and signed-out records, so the key is present in every
    // record.
    nlohmann::json meta = {{"subsystem", "acp"}, {"elapsedMs", elapsed}, {"reason", nullptr}};
    switch (outcome.kind) {
    case GrokAuthRefreshOutcome::Kind::Ok: log.debug("grok:auth-refresh:ok", meta); break;
    case GrokAuthRefreshOutcome::Kind::SignedOut: log.warn("grok:auth-refresh:signed-out", meta); break;
    case GrokAuthRefreshOutcome::Kind::Failed:
        meta["reason"] = outcome.reason;
        log.warn("grok:auth-refresh:fail", meta);
        break;
    }
}

bool api_key_without_saved_session(const agent_client::EnvironmentMap& environment)
{
    const auto key = environment.find("XAI_API_KEY");
    if (key == environment.end() || key->second.empty())
        return false;
    // Without GROK_HOME the place of the saved session is unknown, so the answer is no and the
    // refresh runs.
    const auto home = environment.find("GROK_HOME");
    if (home == environment.end())
        return false;
    const auto auth_file = std::filesystem::path(home->second) / "auth.json";
    struct stat status {};
    // A dangling link counts as a saved session, because lstat finds the link itself.
    return ::lstat(auth_file.c_str(), &status) != 0 && errno == ENOENT;
}

GrokAuthRefreshOutcome run_models(const agent_client::AcpProcessCommand& command,
                                  const agent_client::EnvironmentMap& environment,
                                  const GrokAuthRefreshSettings& settings)
{
    // Taken before the spawn, so the time spent starting the child counts against the limit too.
    const auto deadline = auth_refresh_impl::Clock::now() + settings.time_limit;
    core::SpawnOptions options;
    options.program = command.program;
    options.args = {"models"};
    options.environment = environment;
    if (const auto home = environment.find("GROK_HOME"); home != environment.end())
        options.working_directory = home->second;
    options.pipe_stdin = false;
    options.pipe_stdout = true;
    options.pipe_stderr = false;
    auto child = core::ChildProcess::spawn(options);
    if (!child)
        return GrokAuthRefreshOutcome::failed(auth_refresh_impl::error_kind_description(child.error().error_number));
    // The handle kills the child's whole group when it goes, so no path below leaves it running.
    const auto output = auth_refresh_impl::read_until(child->stdout_fd(), deadline);
    if (!output)
        return GrokAuthRefreshOutcome::failed("timed out");
    // A child can close its output and keep running, so the wait gets only what the reading left
    // over: with a 30 s limit and output ending after 29.2 s, 800 ms. The clamp to zero covers a
    // deadline that passes between the last read and this line.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - auth_refresh_impl::Clock::now());
    const auto status = child->wait_for(std::max(left, std::chrono::milliseconds(0)));
    if (!status)
        return GrokAuthRefreshOutcome::failed("timed out");
    return classify(*status, *output);
}

core::Result<agent_client::GrokAuthRefresh, agent_client::AgentClientError>
refresh_grok_auth(const agent_client::AcpProcessCommand& command, const agent_client::EnvironmentMap& environment,
                  logging::MainLog& log, const GrokAuthRefreshSettings& settings)
{
    if (api_key_without_saved_session(environment))
        return agent_client::GrokAuthRefresh::NotRefreshed;
    // The expiry records are diagnostics only; what the run says decides.
    log_saved_token_expiry(environment, "before-refresh", std::nullopt, log);
    // Taken after the first expiry record, so elapsedMs covers the run alone.
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = run_models(command, environment, settings);
    log_outcome(log, outcome, started);
    log_saved_token_expiry(environment, "after-refresh", std::nullopt, log);
    switch (outcome.kind) {
    case GrokAuthRefreshOutcome::Kind::Ok: return agent_client::GrokAuthRefresh::Refreshed;
    case GrokAuthRefreshOutcome::Kind::Failed: return agent_client::GrokAuthRefresh::NotRefreshed;
    case GrokAuthRefreshOutcome::Kind::SignedOut: break;
    }
    return std::unexpected(agent_client::AgentClientError(agent_client::AgentClientErrorCode::AuthRequired,
                                                          std::string(kGrokSignInExpiredMessage)));
}

}  // namespace talvaro::agent_runtimes::grok
