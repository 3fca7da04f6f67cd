/*
 * Probes an agent client under a time limit and turns a failed probe into a provider status.
 * run_probe drives the sequence: run_attempt starts the session and may drain one prompt, while a
 * watchdog thread waits out the limit, and whichever side ends first decides who stops the client.
 * The two threads share one optional stop result, which is read only after the watchdog is joined.
 * provider_readiness_failure then picks the state and text from the client error's code.
 */
#include "agent_installation/installation/provider_readiness.hpp"

#include "core/text.hpp"
#include "core/thread_start.hpp"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace talvaro::agent_installation {

namespace {

using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;

core::Result<void, AgentClientError> drain_provider_request(agent_client::AgentClient& client)
{
    // The whole pair stays bound until the loop ends, so its second part also lives while the
    // reply is read.
    auto streams = TRY(client.send(std::string(kReadinessPrompt)));
    // An empty item means the reply has ended; an item holding an error ends the probe with that
    // error, and good items are dropped unread.
    while (auto item = streams.first.next())
        if (!*item)
            return std::unexpected(std::move(item->error()));
    return {};
}

core::Result<void, AgentClientError> run_attempt(agent_client::AgentClient& client, bool send_prompt)
{
    // The session id is of no use to a probe.
    core::discard(TRY(client.start(std::nullopt)));
    if (send_prompt)
        TRY(drain_provider_request(client));
    return {};
}

}  // namespace

const std::string& ReadinessError::message() const
{
    // With only two alternatives, a null client error means the time-out is held, so the std::get
    // below finds it.
    if (const auto* client = client_error())
        return client->message();
    return std::get<ReadinessTimedOut>(cause).message;
}

core::Result<std::shared_ptr<agent_client::AgentClient>, AgentClientError>
create_client(const agent_client::AgentClientFactory& factory, domain::AgentProvider provider, bool use_stored_key,
              agent_client::CreateAgentClientOptions options)
{
    const auto type = provider_agent_type(provider);
    if (use_stored_key && provider != domain::AgentProvider::OpenAi)
        return factory.create_with_stored_api_key(type, std::move(options));
    return factory.create(type, std::move(options));
}

core::Result<void, ReadinessError> run_probe(agent_client::AgentClient& client, bool send_prompt,
                                             std::chrono::milliseconds limit, std::string_view timed_out_text)
{
    // The watchdog stops the client when the limit passes; a stop ends whatever the attempt waits
    // for (the session start, the prompt, the reply), so the attempt returns soon after.
    std::mutex mutex;
    std::condition_variable_any wake;
    // Stays empty unless the limit passed. It is declared before the thread, as are the mutex and
    // the condition, so all three outlive the watchdog even when the attempt throws and the
    // jthread joins on the way out.
    std::optional<core::Result<void, AgentClientError>> watchdog_stop;
    std::jthread watchdog = core::start_thread_or_panic("readiness-limit", [&](std::stop_token token) {
        std::unique_lock lock(mutex);
        // The predicate is constantly false, so a spurious wake-up goes back to waiting; only the
        // limit or a stop request ends the wait.
        wake.wait_for(lock, token, limit, [] { return false; });
        // The wait returns the same value for both endings, so the token tells them apart. An
        // attempt that finishes just as the limit passes can still win here, and then the code
        // below stops the client instead.
        if (token.stop_requested())
            return;
        lock.unlock();
        auto stopped = client.stop();
        lock.lock();
        watchdog_stop.emplace(std::move(stopped));
    });

    auto attempt = run_attempt(client, send_prompt);
    watchdog.request_stop();
    // Joining also waits for a client stop already under way in the watchdog; after it, the shared
    // result can be read without the lock.
    watchdog.join();

    core::Result<void, ReadinessError> outcome;
    core::Result<void, AgentClientError> stopped;
    // Once the watchdog has fired, the attempt's own result is dropped: its error is likely just
    // the effect of the stop, so the time-out is reported instead.
    if (watchdog_stop) {
        outcome = std::unexpected(ReadinessError{ReadinessTimedOut{std::string(timed_out_text)}});
        stopped = std::move(*watchdog_stop);
    } else {
        if (!attempt)
            outcome = std::unexpected(ReadinessError{std::move(attempt.error())});
        stopped = client.stop();
    }
    if (!stopped)
        return std::unexpected(ReadinessError{std::move(stopped.error())});
    return outcome;
}

std::string message_or_fallback(std::string_view text, std::string_view fallback)
{
    return std::string(core::is_blank(text) ? fallback : text);
}

ProviderStatus provider_readiness_failure(domain::AgentProvider provider, const ReadinessError& error,
                                          std::optional<std::string> installed_path, bool api_key_mode)
{
    using State = domain::AgentInstallationState;
    ProviderStatus status;
    status.provider = provider;
    status.installed_path = std::move(installed_path);
    const auto* client = error.client_error();
    // A time-out has no client error and so no code; it matches neither comparison below and ends
    // as Failed in both modes.
    const auto code = client ? std::optional(client->code()) : std::nullopt;
    // With an API key a blank message gets a fixed text and no next action is given, as signing in
    // would not help a rejected key.
    if (api_key_mode) {
        if (code == AgentClientErrorCode::AuthRequired) {
            status.state = State::AuthRequired;
            status.diagnostic = message_or_fallback(error.message(), "The provider rejected API-key authentication.");
        } else if (code == AgentClientErrorCode::UnavailableRuntime) {
            status.state = State::Missing;
            status.diagnostic = message_or_fallback(error.message(), "Provider runtime unavailable.");
        } else {
            status.state = State::Failed;
            status.diagnostic = message_or_fallback(error.message(), "API-key readiness check failed.");
        }
        return status;
    }
    // Outside API-key mode the message is passed on as it is, even when blank.
    status.diagnostic = error.message();
    if (code == AgentClientErrorCode::AuthRequired) {
        status.state = State::AuthRequired;
        status.next_action =
            "Sign in to " + std::string(domain::to_wire(provider)) + " using its managed provider runtime.";
    } else if (code == AgentClientErrorCode::UnavailableRuntime) {
        status.state = State::Missing;
    } else {
        status.state = State::Failed;
    }
    return status;
}

}  // namespace talvaro::agent_installation
