#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::logging {

void MainLog::debug(std::string_view message, const nlohmann::json& meta) { log(LogLevel::Debug, message, meta); }
void MainLog::info(std::string_view message, const nlohmann::json& meta) { log(LogLevel::Info, message, meta); }
void MainLog::warn(std::string_view message, const nlohmann::json& meta) { log(LogLevel::Warn, message, meta); }
void MainLog::error(std::string_view message, const nlohmann::json& meta) { log(LogLevel::Error, message, meta); }

}  // namespace talvaro::logging
