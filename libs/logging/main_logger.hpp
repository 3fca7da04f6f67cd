#pragma once

#include "logging/main_log.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include "core/result.hpp"
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace talvaro::logging {

// The log file is moved to its one backup when a line would take it past this size.
inline constexpr std::uint64_t kMainLogSizeCap = 10'485'760;
// Under the application data directory.
inline constexpr std::string_view kMainLogRelativePath = "logs/main.log";

// An I/O failure of opening the main log.
struct MainLoggerError {
    enum class Kind {
        InvalidInput,   // "log path has no parent"
        AlreadyExists,  // "main logger is initialized"
        Os,             // the file system's own error
    };
    Kind kind = Kind::Os;
    int error_number = 0;  // errno for Kind::Os
    std::string message;

    // The message; for Kind::Os e.g. "Permission denied (os error 13)".
    const std::string& display() const { return message; }
};

// Receives each echoed line, line feed included, in one piece.
using EchoSink = std::function<void(std::string_view line)>;

// What tests change; start-up keeps the defaults.
struct MainLoggerSettings {
    std::uint64_t size_cap = kMainLogSizeCap;
    EchoSink echo;  // empty: the process's standard error
};

// One line of the file, line feed included: {"level":…,"message":…,"meta":{…},"timestampMs":…}
// with the keys of every object in ascending byte order.
std::string format_line(LogLevel level, std::string_view message, const nlohmann::json& meta,
                        std::uint64_t timestamp_ms);

// Whole milliseconds since the Unix epoch by the wall clock; 0 before the epoch.
std::uint64_t wall_clock_milliseconds() noexcept;

// An open main log: writes every line to its file (rotating at the size cap) and echoes the
// lines at or above its echo level. The process-wide logger is one of these; tests make their own.
class ConfiguredLogger final : public MainLog {
public:
    // Creates <data_directory>/logs (mode 0700) and opens logs/main.log for appending (created
    // with mode 0600). The echo level is debug when `verbose`, else warn.
    static core::Result<std::unique_ptr<ConfiguredLogger>, MainLoggerError>
    open(const std::filesystem::path& data_directory, bool verbose, MainLoggerSettings settings = {});

    ConfiguredLogger(const ConfiguredLogger&) = delete;
    ConfiguredLogger& operator=(const ConfiguredLogger&) = delete;
    ~ConfiguredLogger() override;

    void log(LogLevel level, std::string_view message, const nlohmann::json& meta) override;

    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path backup_path() const;
    LogLevel echo_level() const noexcept { return echo_level_; }

private:
    ConfiguredLogger(std::filesystem::path path, int fd, LogLevel echo_level, MainLoggerSettings settings);

    void write_line(std::string_view line) noexcept;
    bool rotate() noexcept;
    void close_file() noexcept;

    const std::filesystem::path path_;
    const std::uint64_t size_cap_;
    const LogLevel echo_level_;
    const EchoSink echo_;

    std::mutex file_mutex_;
    int fd_ = -1;  // guarded by file_mutex_; -1 while no file is open
};

// Opens the process-wide main log under `data_directory` and installs the panic logger. A second
// call fails with "main logger is initialized" and the first logger stays in use.
core::Result<void, MainLoggerError> initialize_main_logger(const std::filesystem::path& data_directory,
                                                            bool verbose, MainLoggerSettings settings = {});

// Whether the process-wide main log is open.
bool main_logger_initialized() noexcept;

// Makes every panic (see logging/panic.hpp) and every call of std::terminate write the error line
// "application panic" with the members "file" and "line" before the previous handler runs.
void install_panic_logger();

}  // namespace talvaro::logging
