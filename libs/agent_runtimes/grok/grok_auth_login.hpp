#pragma once

// Grok's device login ("grok login --device-auth"): its two output streams are read line by line
// and the verification address and user code, wherever and in whichever order they appear, are
// handed to the prompt handler once. And whether an interactive Grok login may be offered.

#include "agent_client/acp/acp_process.hpp"
#include "agent_client/acp/app_runtime_env.hpp"
#include "core/file.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::agent_runtimes::grok {

struct GrokDeviceLoginPrompt {
    std::string verification_url;
    std::string user_code;
    friend bool operator==(const GrokDeviceLoginPrompt&, const GrokDeviceLoginPrompt&) = default;
};

// Called at most once per login, from whichever stream completed the prompt.
using GrokPromptHandler = std::function<void(const GrokDeviceLoginPrompt&)>;

// What one device login has seen so far: each piece is taken once and never replaced.
struct DevicePromptParts {
    std::optional<std::string> verification_url;
    std::optional<std::string> user_code;
    bool reported = false;
};

// The parts shared by the readers of both streams of one login.
class SharedDevicePromptParts {
public:
    // Takes the first "https://" word and the first user code of the line (each word trimmed of
    // terminal punctuation) when still missing; once both are known, the first caller to see it
    // gets the prompt to hand on.
    std::optional<GrokDeviceLoginPrompt> update(std::string_view line);
    DevicePromptParts snapshot() const;

private:
    mutable std::mutex mutex_;
    DevicePromptParts parts_;
};

// The word without the control characters U+0000-U+001F and U+007F and the characters
// " ' ( ) , < > [ ] at either end.
std::string_view trim_terminal_punctuation(std::string_view word);

// Four of A-Z or 0-9, a hyphen, four more (ABCD-1234).
bool is_device_code(std::string_view word);

// One line of output: the parts updated, and the handler called (outside the lock) when this
// line completed the prompt.
void update_device_prompt(std::string_view line, SharedDevicePromptParts& parts, const GrokPromptHandler& handler);

// One output stream of the login process as it arrives in blocks: each whole line (split at
// "\n", a "\r" kept) goes to update_device_prompt, and at the end the last line without its end.
class DeviceLoginOutput {
public:
    DeviceLoginOutput(std::shared_ptr<SharedDevicePromptParts> parts, std::shared_ptr<const GrokPromptHandler> handler);
    void received(std::string_view bytes);
    void finish();

private:
    void line(std::string_view text) const;

    std::shared_ptr<SharedDevicePromptParts> parts_;
    std::shared_ptr<const GrokPromptHandler> handler_;
    std::string pending_;
};

// Reads one output stream of the login process to its end (a read error ends it silently).
// Run one per stream, each on a thread of its own.
void read_device_login_output(core::UniqueFd stream, const std::shared_ptr<SharedDevicePromptParts>& parts,
                              const std::shared_ptr<const GrokPromptHandler>& handler);

// No without a Grok command, when the application's own environment sets NO_BROWSER (to any
// value), or when `environment` names NO_BROWSER; yes otherwise.
bool can_run_grok_login(const std::optional<agent_client::AcpProcessCommand>& command,
                        const std::optional<agent_client::EnvironmentMap>& environment);

}  // namespace talvaro::agent_runtimes::grok
