/*
 * Funnels the per-level calls and renderer lines into the one virtual log(), so a derived class
 * has only that to implement. The free receive_renderer_log fetches the process-wide log and then
 * takes the member's path. Apart from that flow, require_log panics on a null pointer.
 */
#include "logging/main_log.hpp"

#include "core/panic.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace talvaro::logging {

std::shared_ptr<MainLog> require_log(std::shared_ptr<MainLog> log, std::string_view owner)
{
    if (!log)
        TALVARO_PANIC(std::string(owner) + " was given no main log");
    return log;
}

std::string_view level_word(LogLevel level) noexcept
{
    switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warn: return "warn";
    case LogLevel::Error: return "error";
    }
    // Reached only by a value outside the enumerators, such as static_cast<LogLevel>(7), which
    // then reads as an error.
    return "error";
}

void MainLog::debug(std::string_view message, const nlohmann::json& meta)
{
    log(LogLevel::Debug, message, meta);
}
void MainLog::info(std::string_view message, const nlohmann::json& meta)
{
    log(LogLevel::Info, message, meta);
}
void MainLog::warn(std::string_view message, const nlohmann::json& meta)
{
    log(LogLevel::Warn, message, meta);
}
void MainLog::error(std::string_view message, const nlohmann::json& meta)
{
    log(LogLevel::Error, message, meta);
}

void MainLog::debug(std::string_view message)
{
    log(LogLevel::Debug, message, nlohmann::json::object());
}
void MainLog::info(std::string_view message)
{
    log(LogLevel::Info, message, nlohmann::json::object());
}
void MainLog::warn(std::string_view message)
{
    log(LogLevel::Warn, message, nlohmann::json::object());
}
void MainLog::error(std::string_view message)
{
    log(LogLevel::Error, message, nlohmann::json::object());
}

void MainLog::receive_renderer_log(LogLevel level, std::string_view subsystem, std::string_view message,
                                   const nlohmann::json& meta)
{
    try {
        // The caller's object is const, so the member is set on a copy. Anything but an object
        // becomes {} first, because operator[] with a key throws on an array or a string. With
        // subsystem "ui", {"n":1,"subsystem":"x"} is logged as {"n":1,"subsystem":"ui"}.
        nlohmann::json fields = meta.is_object() ? meta : nlohmann::json::object();
        fields["subsystem"] = std::string(subsystem);
        log(level, message, fields);
    } catch (...) {
        // Logging never fails the caller (an allocation failure is the only way here).
    }
}

void receive_renderer_log(LogLevel level, std::string_view subsystem, std::string_view message,
                          const nlohmann::json& meta)
{
    main_log()->receive_renderer_log(level, subsystem, message, meta);
}

}  // namespace talvaro::logging
