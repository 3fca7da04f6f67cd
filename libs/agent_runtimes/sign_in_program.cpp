#include "agent_runtimes/sign_in_program.hpp"

#include "core/file.hpp"

#include <csignal>
#include <optional>
#include <thread>

namespace talvaro::agent_runtimes {

agent_client::AgentClientError sign_in_cancelled()
{
    return agent_client::AgentClientError::local(agent_client::AgentClientErrorCode::Cancelled,
                                                 std::string(kSignInCancelledMessage));
}

core::Result<SignInEnd, core::ProcessError> run_sign_in_program(core::SpawnOptions options, std::stop_token stop)
{
    options.pipe_stdout = false;
    auto child = TRY(core::ChildProcess::spawn(options));
    SignInEnd end;
    std::optional<std::jthread> reader;
    if (auto error_pipe = child.take_stderr()) {
        reader.emplace([&end, fd = std::move(error_pipe)] {
            // What could not be read only shortens the failure's text.
            end.standard_error = core::read_to_end(fd.get()).value_or(std::string());
        });
    }
    {
        // Runs at once when the token has already fired; kill_group and wait may run together.
        std::stop_callback on_stop(stop, [&] {
            end.stopped = true;
            child.kill_group(SIGKILL);
        });
        end.status = child.wait();
    }
    // A stopped program's group is gone, so nothing holds its error pipe open any more.
    reader.reset();
    return end;
}

}  // namespace talvaro::agent_runtimes
