/*
 * Signs the Claude, Codex and Grok programs in and out by running them as child processes in a
 * reduced environment. Each operation resolves the managed program, builds its environment, starts
 * the child and turns its exit or its failure into a ProviderAuthResult. The caller's stop token
 * is carried into each run, so giving up ends the child instead of leaving a thread blocked on it.
 * Grok's device login can also be cancelled from outside through active_grok_login_, a slot shared
 * between threads under active_grok_mutex_ that holds the newest login.
 */
#include "agent_installation/installation/provider_auth_operations.hpp"

#include "agent_client/acp/app_runtime_env.hpp"
#include "agent_runtimes/claude/claude_auth_login.hpp"
#include "agent_runtimes/claude/claude_command.hpp"
#include "agent_runtimes/codex/codex_auth.hpp"
#include "agent_runtimes/codex/codex_command.hpp"
#include "agent_runtimes/grok/grok_command.hpp"
#include "agent_runtimes/sandbox/sandbox_environment.hpp"
#include "agent_runtimes/sign_in_program.hpp"
#include "core/child_streams.hpp"
#include "core/process.hpp"

#include <csignal>
#include <optional>
#include <utility>
#include <vector>

namespace talvaro::agent_installation {

namespace {

namespace fs = std::filesystem;
using agent_client::EnvironmentMap;
using agent_client::IoError;
using domain::AgentProductName;
namespace app_runtime_env = agent_client::app_runtime_env;
namespace sandbox_environment = agent_runtimes::sandbox_environment;

using Kind = ProviderAuthErrorKind;

ProviderAuthError failure(Kind kind, std::string_view text)
{
    return ProviderAuthError(kind, std::string(text));
}
ProviderAuthError failure(IoError error)
{
    return ProviderAuthError(std::move(error));
}
ProviderAuthError failure(core::ProcessError error)
{
    return ProviderAuthError(std::move(error));
}

// A status may carry no exit code, in which case the message ends in "code unknown" rather than in
// an invented number.
std::string exit_code_text(const core::ExitStatus& status)
{
    return status.code ? std::to_string(*status.code) : std::string("unknown");
}

// Claude and Codex need Node to resolve their commands, so both stop here with RuntimeUnavailable
// when it is missing. Grok's path does not call this.
ProviderAuthResult<fs::path> node_executable(const agent_runtimes::RuntimePaths& paths)
{
    auto node = paths.resolve_node_executable();
    if (!node)
        return std::unexpected(failure(Kind::RuntimeUnavailable, kNodeRuntimeUnavailable));
    return *node;
}

// The product's runtime environment reduced to what a sign-in program may see.
ProviderAuthResult<EnvironmentMap> sign_in_environment(AgentProductName product,
                                                       core::Result<EnvironmentMap, IoError> runtime_environment)
{
    // The builder's result is passed in unchecked, so a failure to build the environment is
    // converted here once for all three products.
    if (!runtime_environment)
        return std::unexpected(failure(runtime_environment.error()));
    auto environment = sandbox_environment::authentication_environment(product, *runtime_environment);
    if (!environment)
        return std::unexpected(failure(environment.error()));
    return std::move(*environment);
}

struct CodexProgram {
    fs::path executable;
    EnvironmentMap environment;
};

// Finds Node, then the Codex command, then the managed executable behind that command. A miss in
// either of the last two gives the same kCodexRuntimeUnavailable error. Both sign-in routes and
// the logout start from this result, so they run the same program in the same environment.
ProviderAuthResult<CodexProgram> codex_program(const agent_runtimes::RuntimePaths& paths)
{
    const auto node = TRY(node_executable(paths));
    const auto command = agent_runtimes::codex::resolve_codex_command(paths.data_root, node.string());
    if (!command)
        return std::unexpected(failure(Kind::RuntimeUnavailable, kCodexRuntimeUnavailable));
    auto executable = app_runtime_env::managed_codex_executable(*command);
    if (!executable)
        return std::unexpected(failure(Kind::RuntimeUnavailable, kCodexRuntimeUnavailable));
    auto environment = TRY(sign_in_environment(
        AgentProductName::Codex, app_runtime_env::codex_runtime_env_at(std::nullopt, command, paths.data_root)));
    return CodexProgram{std::move(*executable), std::move(environment)};
}

// Starts the child; a stop of `stop` from then on kills its process group, so every blocking read
// and wait on it ends.
struct StoppableChild {
    explicit StoppableChild(core::ChildProcess started) : child(std::move(started)) {}
    core::ChildProcess child;
    // Declared after `child` so that it is destroyed first. Destroying a stop_callback waits for a
    // call running on another thread, so kill_group() cannot reach a child that is already gone.
    // It is optional because a stop_callback cannot be moved and is built only once the child has
    // its final address.
    std::optional<std::stop_callback<std::function<void()>>> on_stop;
};

ProviderAuthResult<std::unique_ptr<StoppableChild>> spawn_stoppable(const core::SpawnOptions& options,
                                                                    std::stop_token stop)
{
    auto child = core::ChildProcess::spawn(options);
    if (!child)
        return std::unexpected(failure(child.error()));
    // The callback below keeps a raw pointer to this object, so it lives on the heap, where
    // returning the unique_ptr does not change its address.
    auto owned = std::make_unique<StoppableChild>(std::move(*child));
    // If the stop was requested before this point, the callback runs at once inside emplace, so a
    // stop that arrives while the child is starting still kills it.
    owned->on_stop.emplace(std::move(stop), std::function<void()>([raw = owned.get()] { raw->child.kill_group(); }));
    return owned;
}

// Copies the variable's value, or gives nullopt when it is not set; callers then leave the working
// directory option untouched.
std::optional<std::string> working_directory_of(const EnvironmentMap& environment, std::string_view variable)
{
    if (const auto found = environment.find(std::string(variable)); found != environment.end())
        return found->second;
    return std::nullopt;
}

}  // namespace

// The Grok prompt handler is put behind a shared_ptr to const, because each device login gives the
// same handler to the readers of both output streams.
DefaultProviderAuthOperations::DefaultProviderAuthOperations(
    agent_runtimes::RuntimePaths paths, agent_runtimes::grok::GrokPromptHandler grok_prompt_handler,
    std::shared_ptr<const platform::UrlOpener> url_opener, ProviderAuthSettings settings)
    : paths_(std::move(paths)), grok_prompt_handler_(std::make_shared<const agent_runtimes::grok::GrokPromptHandler>(
                                    std::move(grok_prompt_handler))),
      url_opener_(std::move(url_opener)), settings_(std::move(settings))
{
}

std::shared_ptr<DefaultProviderAuthOperations>
DefaultProviderAuthOperations::with_grok_prompt_handler(agent_runtimes::RuntimePaths paths,
                                                        agent_runtimes::grok::GrokPromptHandler handler,
                                                        std::shared_ptr<const platform::UrlOpener> url_opener)
{
    return std::make_shared<DefaultProviderAuthOperations>(std::move(paths), std::move(handler), std::move(url_opener));
}

ProviderAuthResult<> DefaultProviderAuthOperations::login(domain::AgentProvider provider, std::stop_token stop)
{
    switch (provider) {
    case domain::AgentProvider::Anthropic: return claude_auth(Operation::Login, std::move(stop));
    case domain::AgentProvider::OpenAi: return codex_auth(Operation::Login, std::move(stop));
    case domain::AgentProvider::Xai: return grok_auth(Operation::Login, std::move(stop));
    }
    return {};
}

ProviderAuthResult<> DefaultProviderAuthOperations::logout(domain::AgentProvider provider, std::stop_token stop)
{
    switch (provider) {
    case domain::AgentProvider::Anthropic: return claude_auth(Operation::Logout, std::move(stop));
    case domain::AgentProvider::OpenAi: return codex_auth(Operation::Logout, std::move(stop));
    case domain::AgentProvider::Xai: return grok_auth(Operation::Logout, std::move(stop));
    }
    return {};
}

ProviderAuthResult<> DefaultProviderAuthOperations::claude_auth(Operation operation, std::stop_token stop)
{
    const auto node = TRY(node_executable(paths_));
    const auto command = agent_runtimes::claude::resolve_claude_command(paths_.data_root, node);
    if (!command)
        return std::unexpected(failure(Kind::RuntimeUnavailable, kClaudeRuntimeUnavailable));
    const auto environment = TRY(sign_in_environment(
        AgentProductName::ClaudeCode, app_runtime_env::claude_runtime_env_at(std::nullopt, command, paths_.data_root)));

    const bool signing_in = operation == Operation::Login;
    // The resolved command may bring arguments of its own; they stay in front, and the login or
    // logout arguments follow them.
    auto arguments = command->arguments;
    for (auto& argument : signing_in ? agent_runtimes::claude::claude_login_arguments()
                                     : agent_runtimes::claude::claude_logout_arguments())
        arguments.push_back(std::move(argument));
    const std::string_view label =
        signing_in ? agent_runtimes::claude::kClaudeLoginLabel : agent_runtimes::claude::kClaudeLogoutLabel;

    // Run as a sign-in program rather than to its end, so that a caller giving up ends it.
    auto options = agent_runtimes::claude::claude_auth_process(command->program, arguments, environment);
    // Standard output is not collected; the failure text below is built from the exit status and
    // the error stream alone.
    options.pipe_stdout = false;
    auto ended = agent_runtimes::run_sign_in_program(std::move(options), std::move(stop));
    if (!ended)
        return std::unexpected(failure(ended.error()));
    if (ended->status.success())
        return {};
    return std::unexpected(failure(agent_runtimes::claude::exit_error(label, ended->status, ended->standard_error)));
}

ProviderAuthResult<> DefaultProviderAuthOperations::codex_auth(Operation operation, std::stop_token stop)
{
    const auto program = TRY(codex_program(paths_));
    auto command = agent_runtimes::codex::sandboxed_auth_command(program.executable, program.environment,
                                                                 settings_.codex_system_paths);
    if (!command)
        return std::unexpected(failure(command.error()));

    // A logout is judged by its exit status alone, so no stream is piped and wait() cannot stall
    // on a full pipe that nobody reads.
    if (operation == Operation::Logout) {
        command->args.emplace_back("logout");
        command->pipe_stdin = false;
        command->pipe_stdout = false;
        command->pipe_stderr = false;
        auto child = TRY(spawn_stoppable(*command, std::move(stop)));
        const auto status = child->child.wait();
        if (auto settled = agent_runtimes::codex::settle_codex_auth(status); !settled)
            return std::unexpected(failure(settled.error()));
        return {};
    }

    command->args.emplace_back("login");
    command->pipe_stdin = false;
    command->pipe_stdout = false;
    // This is the one stream piped for the browser login, so what login_with_browser reads from
    // the child has to arrive here.
    command->pipe_stderr = true;
    auto child = TRY(spawn_stoppable(*command, std::move(stop)));
    // Dropping the child on any failure kills it with its group.
    auto signed_in =
        agent_runtimes::codex::login_with_browser(child->child, *url_opener_, settings_.codex_login_url_limit);
    if (!signed_in)
        return std::unexpected(failure(signed_in.error()));
    return {};
}

ProviderAuthResult<> DefaultProviderAuthOperations::login_codex_with_api_key(std::string_view api_key,
                                                                             std::stop_token stop)
{
    const auto program = TRY(codex_program(paths_));
    // Without CODEX_HOME, Codex would use its default home in the user's directory and put the key
    // there. The check comes before the child is started, so in that case the key is not handed to
    // any process.
    if (!program.environment.contains("CODEX_HOME"))
        return std::unexpected(failure(Kind::RuntimeUnavailable, kCodexManagedHomeUnavailable));
    auto command = agent_runtimes::codex::sandboxed_auth_command(program.executable, program.environment,
                                                                 settings_.codex_system_paths);
    if (!command)
        return std::unexpected(failure(command.error()));
    command->args.emplace_back("login");
    // The command line carries only this flag. The key itself follows through standard input,
    // which keeps it out of the arguments that process listings show.
    command->args.emplace_back("--with-api-key");
    command->pipe_stdin = true;
    command->pipe_stdout = false;
    command->pipe_stderr = false;
    auto child = TRY(spawn_stoppable(*command, std::move(stop)));
    // Returning here drops the running child, as the other failures after the spawn do.
    // DefaultProviderApiKeyService turns blank keys away earlier, so this guards other callers.
    if (api_key.empty())
        return std::unexpected(failure(Kind::KeyNotWritten, "Codex API-key login could not write the key"));
    // The process error names only the program and the system's reason, never the bytes written.
    if (auto written = child->child.write_stdin(api_key); !written)
        return std::unexpected(failure(written.error()));
    // Codex reads the key up to the end of its input, so the pipe must be closed before the wait;
    // otherwise both processes would wait for each other.
    child->child.close_stdin();
    const auto status = child->child.wait();
    if (auto settled = agent_runtimes::codex::settle_codex_auth(status); !settled)
        return std::unexpected(failure(settled.error()));
    return {};
}

ProviderAuthResult<> DefaultProviderAuthOperations::grok_auth(Operation operation, std::stop_token stop)
{
    const auto command = agent_runtimes::grok::resolve_grok_command(paths_.data_root);
    if (!command)
        return std::unexpected(failure(Kind::RuntimeUnavailable, kGrokRuntimeUnavailable));
    const auto environment = TRY(sign_in_environment(
        AgentProductName::GrokBuild, app_runtime_env::grok_runtime_env_at(std::nullopt, paths_.data_root)));

    // Login takes its own path because it has to read the device prompt from the output and be
    // open to cancel_login; the logout below needs neither.
    if (operation == Operation::Login)
        return run_grok_device_login(command->program, environment, std::move(stop));

    core::SpawnOptions options;
    options.program = command->program;
    options.args = {"logout"};
    options.environment = environment;
    if (auto home = working_directory_of(environment, "GROK_HOME"))
        options.working_directory = *home;
    options.pipe_stdin = false;
    options.pipe_stdout = false;
    options.pipe_stderr = false;
    auto child = TRY(spawn_stoppable(options, std::move(stop)));
    const auto status = child->child.wait();
    // A failing logout with exit code 1 reads "Grok auth exited with code 1".
    if (!status.success())
        return std::unexpected(failure(Kind::ProgramFailed, "Grok auth exited with code " + exit_code_text(status)));
    return {};
}

// Runs one device login from start to exit on the calling thread. It claims the slot, starts the
// child, feeds its output to the prompt readers and gives the slot back before reporting the
// result. Being replaced by a newer login, cancel_login and the caller's stop token all lead to
// the Cancelled error.
ProviderAuthResult<> DefaultProviderAuthOperations::run_grok_device_login(const std::string& executable,
                                                                          const EnvironmentMap& environment,
                                                                          std::stop_token stop)
{
    // A new source for each login also serves as its identity: release_slot compares this pointer
    // to tell its own login from a later one.
    auto cancellation = std::make_shared<std::stop_source>();
    {
        std::lock_guard lock(active_grok_mutex_);
        // A new sign-in cancels the one still waiting.
        if (auto previous = std::exchange(active_grok_login_, cancellation))
            previous->request_stop();
    }
    // Clears the slot only while it still belongs to this login. If login B has replaced login A,
    // A finishes with B's source in the slot and must leave it, or cancel_login could no longer
    // reach B.
    const auto release_slot = [&] {
        std::lock_guard lock(active_grok_mutex_);
        if (active_grok_login_ == cancellation)
            active_grok_login_.reset();
    };

    core::SpawnOptions options;
    options.program = executable;
    options.args = {"login", "--device-auth"};
    options.environment = environment;
    if (auto home = working_directory_of(environment, "GROK_HOME"))
        options.working_directory = *home;
    options.pipe_stdin = false;
    options.pipe_stdout = true;
    options.pipe_stderr = true;
    auto spawned = core::ChildProcess::spawn(options);
    if (!spawned) {
        // This return comes before the normal release further down, so the slot is given back
        // here; otherwise it would keep the source of a login that never started.
        release_slot();
        return std::unexpected(failure(spawned.error()));
    }
    auto& child = *spawned;

    // A cancellation and the caller giving up end the login alike.
    std::stop_source ending;
    // Must not lock active_grok_mutex_: a newer login calls request_stop() on this one while
    // holding that mutex, and the callback runs on that same thread.
    const auto end_login = [&ending] { ending.request_stop(); };
    // A cancellation that came while the child was being started is not lost: registering on a
    // source already stopped runs the callback immediately, and the read below begins with a
    // stopped token.
    std::stop_callback on_cancel(cancellation->get_token(), end_login);
    std::stop_callback on_stop(stop, end_login);

    // Both readers work on the same parts, so a prompt whose pieces are split between standard
    // output and standard error can still be put together.
    auto parts = std::make_shared<agent_runtimes::grok::SharedDevicePromptParts>();
    agent_runtimes::grok::DeviceLoginOutput out(parts, grok_prompt_handler_);
    agent_runtimes::grok::DeviceLoginOutput err(parts, grok_prompt_handler_);
    std::vector<core::ChildStream> streams;
    // The handlers hold references to `out` and `err`, which is sound because the read finishes
    // within this function, before either is destroyed.
    streams.push_back({child.take_stdout(), [&out](std::string_view bytes) { out.received(bytes); }});
    streams.push_back({child.take_stderr(), [&err](std::string_view bytes) { err.received(bytes); }});
    // Both streams on this thread: after the exit, a descendant still holding them is not waited for.
    const auto ended = core::read_child_streams(child, std::move(streams), ending.get_token());
    // finish() runs once no more bytes will come, and before the result is examined, so both
    // readers are closed off on a cancelled or failed login too.
    out.finish();
    err.finish();
    release_slot();

    // Tested before the exit status, so a login that was ended on purpose reports Cancelled and
    // not a program failure with whatever code the child left.
    if (ended.stopped)
        return std::unexpected(failure(Kind::Cancelled, kGrokLoginCancelled));
    if (!ended.status.success())
        return std::unexpected(
            failure(Kind::ProgramFailed, "Grok login exited with code " + exit_code_text(ended.status)));
    return {};
}

ProviderAuthResult<> DefaultProviderAuthOperations::cancel_login(domain::AgentProvider provider)
{
    // Only Grok logins use the slot. For the other providers this succeeds without doing anything;
    // their logins end through the stop token given to login().
    if (provider != domain::AgentProvider::Xai)
        return {};
    std::shared_ptr<std::stop_source> active;
    {
        std::lock_guard lock(active_grok_mutex_);
        // Taking the source out under the lock means a second cancel finds the slot empty. With no
        // login waiting, the call also succeeds.
        active = std::exchange(active_grok_login_, nullptr);
    }
    // The stop is requested after the lock is released, because it runs the login's callbacks on
    // this thread.
    if (active)
        active->request_stop();
    return {};
}

}  // namespace talvaro::agent_installation
