#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string_view>

namespace talvaro::logging {

// Ordered by severity: debug is the lowest.
enum class LogLevel { Debug, Info, Warn, Error };

// "debug", "info", "warn" or "error".
std::string_view level_word(LogLevel level) noexcept;

// The one log every library writes through. Logging never fails the caller.
class MainLog {
public:
    virtual ~MainLog() = default;

    // `meta` is the caller's JSON object of fields (null counts as no fields).
    virtual void log(LogLevel level, std::string_view message, const nlohmann::json& meta) = 0;

    void debug(std::string_view message, const nlohmann::json& meta);
    void info(std::string_view message, const nlohmann::json& meta);
    void warn(std::string_view message, const nlohmann::json& meta);
    void error(std::string_view message, const nlohmann::json& meta);

    // The same with no fields (meta {}).
    void debug(std::string_view message);
    void info(std::string_view message);
    void warn(std::string_view message);
    void error(std::string_view message);

    // A line from the web interface: `meta` is written with its member "subsystem" set to
    // `subsystem`, replacing one the caller gave.
    void receive_renderer_log(LogLevel level, std::string_view subsystem, std::string_view message,
                              const nlohmann::json& meta);
};

// `log` itself. Every service is handed its log by its owner (the application context, a test),
// so a missing one is a programming error: a panic naming `owner`.
std::shared_ptr<MainLog> require_log(std::shared_ptr<MainLog> log, std::string_view owner);

// The process-wide main log: writes to the logger that `initialize_main_logger` installed, for as
// long as its installation lives. Every line written while none is installed is dropped.
std::shared_ptr<MainLog> main_log();

// `receive_renderer_log` through the process-wide main log.
void receive_renderer_log(LogLevel level, std::string_view subsystem, std::string_view message,
                          const nlohmann::json& meta);

}  // namespace talvaro::logging
