/*
 * Runs a sign-in program until it exits or the caller stops it, keeping the beginning of its
 * standard error for the failure's text.
 */
#include "agent_runtimes/sign_in_program.hpp"

#include "core/child_streams.hpp"

#include <vector>

namespace talvaro::agent_runtimes {

namespace {

// More of the program's standard error than this only lengthens a failure's text.
constexpr std::size_t kStandardErrorLimit = 1024 * 1024;

}  // namespace

agent_client::AgentClientError sign_in_cancelled()
{
    return agent_client::AgentClientError::local(agent_client::AgentClientErrorCode::Cancelled,
                                                 std::string(kSignInCancelledMessage));
}

core::Result<SignInEnd, core::ProcessError> run_sign_in_program(core::SpawnOptions options, std::stop_token stop)
{
    options.pipe_stdout = false;
    // A failed spawn is the only error returned; a bad exit status or a stop is reported in
    // SignInEnd.
    auto child = TRY(core::ChildProcess::spawn(options));
    SignInEnd end;
    std::vector<core::ChildStream> streams;
    if (auto error_pipe = child.take_stderr())
        streams.push_back({std::move(error_pipe), [&end](std::string_view bytes) {
                               // The size never passes the limit, so the subtraction cannot wrap.
                               // With 1048570 bytes held, a chunk of 100 adds its first 6, and
                               // later chunks add nothing.
                               const auto room = kStandardErrorLimit - end.standard_error.size();
                               end.standard_error.append(bytes.substr(0, room));
                           }});
    const auto ended = core::read_child_streams(child, std::move(streams), std::move(stop));
    end.status = ended.status;
    end.stopped = ended.stopped;
    return end;
}

}  // namespace talvaro::agent_runtimes
