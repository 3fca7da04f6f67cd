// acp_driver: drives one ACP agent through the agent client, for interoperability checks.
//
// Usage: acp_driver --product claude-code|codex|grok-build --workspace DIR --prompt TEXT
//                   [--initial-prompt TEXT] [--permission-kind KIND] [--mode ID|--no-mode]
//                   [--env NAME=VALUE]... [--clean-env] [--timeout-ms N] [--verbose]
//                   -- PROGRAM [ARGUMENT]...
//
// It builds an AcpAgentClient with an interaction broker for the agent command line, starts it
// with the initial prompt as the session's instructions, sends the prompt once and prints one
// JSON object per line on standard output: "start", then "reply" and "activity" items as they
// arrive, every "permission" request with the option it was answered with (the first option of
// KIND, "allow_once" by default; the first option when none has that kind), every "question"
// (declined), and the "outcome". The agent's environment is the driver's own unless
// --clean-env is given; --env adds to it. Exit status: 0 when the prompt succeeded, 1 when the
// session could not start, 2 when the prompt failed, 64 for a usage error.

#include "agent_client/acp/acp_agent_client/acp_agent_client.hpp"
#include "agent_client/agent_operation.hpp"
#include "agent_client/testing/stand_in_agent_runtime.hpp"
#include "agent_runtimes/agent_session_configuration.hpp"
#include "core/json.hpp"
#include "core/task_runner.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves the declaration of environ to the program; environment_of walks it.
extern char** environ;

namespace {

using namespace talvaro;
using namespace talvaro::agent_client;
using Json = nlohmann::ordered_json;

// Shared by emit and StderrLog, so lines written from different threads do not mix, even when both
// streams go to one terminal. It is not recursive: code that holds it must not emit or log.
std::mutex g_out;

// The text is built before the lock is taken, which keeps the lock short. Invalid UTF-8 from an
// agent is replaced, where the default handler would throw, and the flush lets a reader on a pipe
// see each line as it happens.
void emit(const Json& line)
{
    const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::lock_guard lock(g_out);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

Json error_json(const AgentClientError& error)
{
    return Json{{"code", std::string(to_string(error.code()))}, {"message", error.message()}};
}

class StderrLog final : public logging::MainLog {
public:
    void log(logging::LogLevel level, std::string_view message, const nlohmann::json& meta) override
    {
        nlohmann::json line = {{"level", logging::level_word(level)}, {"message", message}, {"meta", meta}};
        const std::string text = core::dump_compact(line);
        std::lock_guard lock(g_out);
        std::fprintf(stderr, "%s\n", text.c_str());
    }
};

// Used without --verbose, so the broker and the client are given a logger in either case.
class NullLog final : public logging::MainLog {
public:
    void log(logging::LogLevel, std::string_view, const nlohmann::json&) override {}
};

// The parsed command line. The product's initial value is not a default for the user, as parse
// refuses a command line without --product.
struct Arguments {
    domain::AgentProductName product = domain::AgentProductName::ClaudeCode;
    std::filesystem::path workspace;
    std::string prompt;
    // Stays empty unless the option is given, so an empty text remains distinct from no initial
    // prompt.
    std::optional<std::string> initial_prompt;
    std::string permission_kind = "allow_once";
    // When empty, run takes the product's default mode; no_mode overrides both and leaves the
    // session mode unset.
    std::optional<std::string> mode;
    bool no_mode = false;
    // Kept in command line order, so the last of several values for one name wins in
    // environment_of.
    std::vector<std::pair<std::string, std::string>> environment;
    bool clean_environment = false;
    std::chrono::milliseconds timeout{120000};
    bool verbose = false;
    // The program comes first and its arguments follow; parse guarantees at least the program.
    std::vector<std::string> command;
};

// Returns the exit status for a usage error, so callers can report and leave in one statement.
int usage(const std::string& problem)
{
    std::fprintf(stderr, "acp_driver: %s\n", problem.c_str());
    std::fprintf(stderr,
                 "usage: acp_driver --product claude-code|codex|grok-build --workspace DIR --prompt TEXT "
                 "[--initial-prompt TEXT] [--permission-kind KIND] [--mode ID|--no-mode] [--env NAME=VALUE]... "
                 "[--clean-env] [--timeout-ms N] [--verbose] -- PROGRAM [ARGUMENT]...\n");
    return 64;
}

// Returns nothing at the first argument it cannot use, with problem set to the reason on each such
// path. A repeated option replaces its earlier value, except --env, which adds another pair.
std::optional<Arguments> parse(int argc, char** argv, std::string& problem)
{
    Arguments args;
    // These flags are needed because the product field starts with a value and an empty prompt is
    // allowed, so neither field shows whether its option was given.
    bool have_product = false;
    bool have_prompt = false;
    int i = 1;
    // Moves i onto the value, and the loop's own increment then passes it. With "--prompt hi
    // --verbose" and i at 1, it returns argv[2] and leaves i at 2, so the loop goes on at 3. The
    // value is taken as it stands, even if it looks like an option.
    auto value = [&](const char* name) -> std::optional<std::string> {
        if (i + 1 >= argc) {
            problem = std::string(name) + " needs a value";
            return std::nullopt;
        }
        return std::string(argv[++i]);
    };
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            // Everything after the separator belongs to the agent, including words that match the
            // driver's own options.
            for (++i; i < argc; ++i)
                args.command.emplace_back(argv[i]);
            break;
        }
        if (arg == "--product") {
            auto text = value("--product");
            if (!text)
                return std::nullopt;
            auto product = domain::parse_agent_product_name(*text);
            if (!product) {
                problem = "unknown product " + *text;
                return std::nullopt;
            }
            args.product = *product;
            have_product = true;
        } else if (arg == "--workspace") {
            auto text = value("--workspace");
            if (!text)
                return std::nullopt;
            args.workspace = *text;
        } else if (arg == "--prompt") {
            auto text = value("--prompt");
            if (!text)
                return std::nullopt;
            args.prompt = *text;
            have_prompt = true;
        } else if (arg == "--initial-prompt") {
            auto text = value("--initial-prompt");
            if (!text)
                return std::nullopt;
            args.initial_prompt = *text;
        } else if (arg == "--permission-kind") {
            auto text = value("--permission-kind");
            if (!text)
                return std::nullopt;
            args.permission_kind = *text;
        } else if (arg == "--mode") {
            auto text = value("--mode");
            if (!text)
                return std::nullopt;
            args.mode = *text;
        } else if (arg == "--no-mode") {
            args.no_mode = true;
        } else if (arg == "--env") {
            auto text = value("--env");
            if (!text)
                return std::nullopt;
            // Splits at the first '=', so A=b=c gives A the value b=c and A= gives it an empty
            // one; =b has no name and is refused.
            const auto equals = text->find('=');
            if (equals == std::string::npos || equals == 0) {
                problem = "--env needs NAME=VALUE";
                return std::nullopt;
            }
            args.environment.emplace_back(text->substr(0, equals), text->substr(equals + 1));
        } else if (arg == "--clean-env") {
            args.clean_environment = true;
        } else if (arg == "--timeout-ms") {
            auto text = value("--timeout-ms");
            if (!text)
                return std::nullopt;
            args.timeout = std::chrono::milliseconds(std::strtoll(text->c_str(), nullptr, 10));
        } else if (arg == "--verbose") {
            args.verbose = true;
        } else {
            problem = "unknown argument " + arg;
            return std::nullopt;
        }
    }
    if (!have_product || !have_prompt || args.workspace.empty() || args.command.empty()) {
        problem = "--product, --workspace, --prompt and the agent command line are required";
        return std::nullopt;
    }
    return args;
}

// Built in layers, later ones winning: the driver's environment unless --clean-env is given, then
// the --env pairs, then a CLAUDE_CONFIG_DIR for Claude Code if neither supplied one.
EnvironmentMap environment_of(const Arguments& args)
{
    EnvironmentMap environment;
    if (!args.clean_environment) {
        // The array ends with a null pointer, and environ itself can be null once the environment
        // has been cleared.
        for (char** entry = environ; entry && *entry; ++entry) {
            const std::string text = *entry;
            const auto equals = text.find('=');
            if (equals != std::string::npos && equals > 0)
                environment[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : args.environment)
        environment[name] = value;
    // Claude Code reads its sign-in from here; without one of ours it uses the developer's own.
    if (args.product == domain::AgentProductName::ClaudeCode && !environment.contains("CLAUDE_CONFIG_DIR")) {
        // Read from the driver's own environment, so neither --clean-env nor an --env pair for
        // HOME changes this path.
        const char* home = std::getenv("HOME");
        environment["CLAUDE_CONFIG_DIR"] = (std::filesystem::path(home ? home : "/") / ".claude").string();
    }
    return environment;
}

// A chunk that is neither a thought nor a tool call gives an object with just its type.
Json activity_json(const ActivityChunkFromAgent& chunk)
{
    Json line{{"type", "activity"}};
    if (const auto* thought = chunk.thought()) {
        line["kind"] = "thought";
        line["text"] = thought->text;
    } else if (const auto* tool = chunk.tool_call()) {
        line["kind"] = "tool_call";
        line["toolCallId"] = tool->tool_call_id;
        line["title"] = tool->title;
        line["toolKind"] = tool->kind;
        line["status"] = tool->status;
        // An absent input or output is written as null, so a tool call line has the same keys each
        // time.
        line["input"] = tool->input ? Json(*tool->input) : Json();
        line["output"] = tool->output ? Json(*tool->output) : Json();
    }
    return line;
}

// Sets up the workspace, options and broker callbacks, then starts the client, sends the prompt
// and drains both streams before reporting the outcome. The callbacks are registered before the
// start, so a request made during it already finds them.
int run(const Arguments& args)
{
    std::error_code ec;
    std::filesystem::create_directories(args.workspace, ec);
    // This call sets ec afresh, so it decides whether the workspace is usable: one that exists
    // passes, one that could not be created fails. The result is absolute, with symbolic links
    // resolved.
    const auto workspace = std::filesystem::canonical(args.workspace, ec);
    if (ec)
        return usage("workspace " + args.workspace.string() + ": " + ec.message());
    const auto home = workspace / ".acp-driver-home";
    std::filesystem::create_directories(home, ec);

    std::shared_ptr<logging::MainLog> log;
    if (args.verbose)
        log = std::make_shared<StderrLog>();
    else
        log = std::make_shared<NullLog>();
    // Owns the client's detached work; declared before the client so that it is joined after it.
    auto tasks = std::make_shared<talvaro::core::TaskRunner>();
    // The callbacks below hold the broker by reference, so it must outlive their use; as a local
    // declared before the client, it is destroyed after it.
    AgentInteractionBroker broker(log);

    const auto defaults = agent_runtimes::agent_session_configuration::product_defaults(args.product);
    AcpAgentClientOptions options;
    options.working_directory = workspace;
    options.adapter_command =
        AcpProcessCommand(args.command.front(), std::vector<std::string>(args.command.begin() + 1, args.command.end()));
    // With --mode plan the id is "plan", with neither option it is the product's default, and with
    // --no-mode it is not set here, even if --mode is also given.
    if (!args.no_mode)
        options.session_mode_id = args.mode.value_or(defaults.session_mode_id);
    options.sandbox_policy = AgentSandboxPolicy(workspace, home);
    options.claude_code_session_defaults = defaults.claude_code;
    options.disable_built_in_tools = defaults.disable_built_in_tools;
    options.environment = environment_of(args);
    options.interaction_broker = broker;
    options.instruction_mode = defaults.instruction_mode;
    options.runtime = std::make_shared<agent_client::testing::StandInAgentRuntime>();
    options.log = log;
    options.task_runner = tasks;
    options.connection_settings.request_timeout = args.timeout;

    auto permissions = broker.on_pending([&broker, kind = args.permission_kind](PendingPermissionRequest request) {
        if (request.options.empty())
            return;
        // The first option stands unless a later match replaces it. For kinds reject_once,
        // allow_once and allow_always, asking for allow_once picks the second; asking for
        // reject_always keeps the first and reports fallback as true.
        const PermissionOption* chosen = &request.options.front();
        bool fallback = true;
        for (const auto& option : request.options) {
            if (option.kind == kind) {
                chosen = &option;
                fallback = false;
                break;
            }
        }
        // Printed before the answer is submitted, so this line precedes output that the answer
        // leads to.
        emit(Json{{"type", "permission"},
                  {"id", request.id},
                  {"title", request.tool_call.title ? Json(*request.tool_call.title) : Json()},
                  {"optionId", chosen->option_id},
                  {"kind", chosen->kind},
                  {"fallback", fallback}});
        broker.submit(request.id, chosen->option_id);
    });
    auto questions = broker.questions().on_pending([&broker](PendingAgentQuestion question) {
        emit(Json{{"type", "question"}, {"id", question.id}, {"message", question.message}, {"action", "decline"}});
        broker.answer_agent_question(question.id, AgentQuestionAction::Decline, nlohmann::json::object());
    });

    domain::AgentType agent_type;
    agent_type.product = domain::AgentProduct{args.product, std::nullopt};
    // The options are moved into the client and must not be read after this.
    AcpAgentClient client(agent_type, std::move(options));

    auto started = client.start(args.initial_prompt);
    if (!started) {
        Json line{{"type", "start"}, {"ok", false}};
        line["error"] = error_json(started.error());
        emit(line);
        return 1;
    }
    emit(Json{{"type", "start"}, {"ok", true}, {"sessionId", *started}});

    auto operation = client.send_operation(args.prompt);
    // A prompt that cannot be sent counts as a failed prompt, hence status 2. The result of
    // stopping is dropped on purpose, as the outcome is already reported.
    if (!operation) {
        emit(Json{{"type", "outcome"}, {"ok", false}, {"error", error_json(operation.error())}});
        talvaro::core::discard(client.stop());
        return 2;
    }
    // The activity stream gets its own thread because the main thread is busy reading the reply;
    // this way items of both kinds are printed as they arrive.
    std::thread activity([stream = std::move(operation->activity)]() mutable {
        while (auto chunk = stream.next())
            emit(activity_json(*chunk));
    });
    // An error item is printed and reading goes on until the stream ends; the exit status depends
    // on the outcome alone.
    while (auto item = operation->reply.next()) {
        if (item->has_value())
            emit(Json{{"type", "reply"}, {"delta", (*item)->delta}, {"done", (*item)->done}});
        else
            emit(Json{{"type", "reply"}, {"error", error_json(item->error())}});
    }
    // Waits for the last activity line, so the outcome is printed after both streams. A thread
    // still joinable when destroyed would also end the program.
    activity.join();
    auto outcome = operation_outcome(std::move(operation->outcome));
    if (outcome)
        emit(Json{{"type", "outcome"}, {"ok", true}});
    else
        emit(Json{{"type", "outcome"}, {"ok", false}, {"error", error_json(outcome.error())}});
    permissions();
    questions();
    // A failed stop is mentioned only with --verbose and does not change the exit status, which
    // reports on the prompt.
    if (auto stopped = client.stop(); !stopped && args.verbose)
        std::fprintf(stderr, "acp_driver: stop failed: %s\n", stopped.error().message().c_str());
    return outcome ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string problem;
    // When this is empty, problem holds the reason that usage prints.
    auto args = parse(argc, argv, problem);
    if (!args)
        return usage(problem);
    return run(*args);
}
