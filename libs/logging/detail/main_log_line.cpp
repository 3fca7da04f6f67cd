/*
 * Builds one log record as a single line of JSON ending in a newline, and supplies the wall clock
 * time for it.
 */
#include "logging/detail/main_log_line.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

namespace talvaro::logging {
namespace {

std::string dump(const nlohmann::json& value)
{
    // Indent -1 keeps the value on one line. Invalid UTF-8 is replaced, where the default handler
    // would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string format_line(LogLevel level, std::string_view message, const nlohmann::json& meta,
                        std::uint64_t timestamp_ms)
{
    std::string line;
    line.reserve(128);
    line += R"({"level":")";
    line += level_word(level);
    line += R"(","message":)";
    line += dump(nlohmann::json(std::string(message)));
    line += R"(,"meta":)";
    // A null meta is written as {}, so readers find an object there.
    line += meta.is_null() ? std::string("{}") : dump(meta);
    line += R"(,"timestampMs":)";
    line += std::to_string(timestamp_ms);
    line += "}\n";
    return line;
}

std::uint64_t wall_clock_milliseconds() noexcept
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A clock set before 1970 gives 0; casting -1 would give a huge number.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace talvaro::logging
