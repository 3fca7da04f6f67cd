#pragma once

// The update's types as the interface sees them: the status with its eight states, the offer,
// the failure codes, the event payload and the one command error.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace talvaro::application_update {

// The offer: copied from the website's answer without its package address or signature.
struct AvailableUpdate {
    std::string version;
    std::optional<std::string> release_notes_url;

    bool operator==(const AvailableUpdate&) const = default;
};

enum class UpdateErrorCode {
    InvalidRequest,
    InvalidResponse,
    Unauthorized,
    Unavailable,
    DownloadFailed,
    VerificationFailed,
    InstallationFailed,
};

// The JSON word ("downloadFailed").
std::string_view json_word(UpdateErrorCode code) noexcept;
// The word of log records ("DownloadFailed").
std::string_view log_word(UpdateErrorCode code) noexcept;

struct UpdateError {
    UpdateErrorCode code = UpdateErrorCode::Unavailable;

    bool operator==(const UpdateError&) const = default;
};

// One of eight states; written as an object whose first member "status" names the state,
// followed by the state's own members, every one always written (absent ones as null).
struct UpdateStatus {
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Checking {
        bool operator==(const Checking&) const = default;
    };
    struct Current {
        bool operator==(const Current&) const = default;
    };
    struct Available {
        AvailableUpdate update;
        bool operator==(const Available&) const = default;
    };
    struct Downloading {
        AvailableUpdate update;
        std::optional<std::uint8_t> percent;  // 0 to 100; none before the first progress
        bool operator==(const Downloading&) const = default;
    };
    struct Ready {
        AvailableUpdate update;
        bool operator==(const Ready&) const = default;
    };
    struct Installing {
        AvailableUpdate update;
        bool operator==(const Installing&) const = default;
    };
    struct Failed {
        UpdateError error;
        std::optional<AvailableUpdate> update;  // none when a check failed
        bool operator==(const Failed&) const = default;
    };
    using State = std::variant<Idle, Checking, Current, Available, Downloading, Ready, Installing, Failed>;

    State state = Idle{};

    static UpdateStatus idle() { return {Idle{}}; }
    static UpdateStatus checking() { return {Checking{}}; }
    static UpdateStatus current() { return {Current{}}; }
    static UpdateStatus available(AvailableUpdate update) { return {Available{std::move(update)}}; }
    static UpdateStatus downloading(AvailableUpdate update, std::optional<std::uint8_t> percent)
    {
        return {Downloading{std::move(update), percent}};
    }
    static UpdateStatus ready(AvailableUpdate update) { return {Ready{std::move(update)}}; }
    static UpdateStatus installing(AvailableUpdate update) { return {Installing{std::move(update)}}; }
    static UpdateStatus failed(UpdateErrorCode code, std::optional<AvailableUpdate> update)
    {
        return {Failed{UpdateError{code}, std::move(update)}};
    }

    template <class S>
    bool is() const noexcept
    {
        return std::holds_alternative<S>(state);
    }
    template <class S>
    const S* get() const noexcept
    {
        return std::get_if<S>(&state);
    }

    // "idle", "checking", ...
    std::string_view status_word() const noexcept;
    // Checking, downloading and installing: a check, a dismissal or another download must wait.
    bool is_busy() const noexcept;

    bool operator==(const UpdateStatus&) const = default;
};

// The payload of the interface event "update-status".
struct UpdateStatusEvent {
    UpdateStatus state;

    bool operator==(const UpdateStatusEvent&) const = default;
};

// The error of the update commands: the action does not apply to the current status.
enum class UpdateCommandError { InvalidAction };

// "invalidAction"
std::string_view json_word(UpdateCommandError error) noexcept;

nlohmann::ordered_json to_json_value(const AvailableUpdate& update);
nlohmann::ordered_json to_json_value(const UpdateError& error);
nlohmann::ordered_json to_json_value(const UpdateStatus& status);
nlohmann::ordered_json to_json_value(const UpdateStatusEvent& event);
nlohmann::ordered_json to_json_value(UpdateCommandError error);

// Compact JSON text of the above.
std::string to_json_text(const AvailableUpdate& update);
std::string to_json_text(const UpdateStatus& status);
std::string to_json_text(const UpdateStatusEvent& event);
std::string to_json_text(UpdateCommandError error);

}  // namespace talvaro::application_update
