#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace talvaro::logging {

enum class LogLevel { Debug, Info, Warn, Error };

// The one log every library writes through. Logging never fails the caller.
class MainLog {
public:
    virtual ~MainLog() = default;
    virtual void log(LogLevel level, std::string_view message, const nlohmann::json& meta) = 0;

    void debug(std::string_view message, const nlohmann::json& meta);
    void info(std::string_view message, const nlohmann::json& meta);
    void warn(std::string_view message, const nlohmann::json& meta);
    void error(std::string_view message, const nlohmann::json& meta);
};

}  // namespace talvaro::logging
