#pragma once

#include "core/file.hpp"
#include "core/result.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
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
        InvalidInput,  // "log path has no parent", "log directory is not a directory",
        // "log file is not a regular file"
        AlreadyExists,  // "main logger is initialized"
        Os,  // the file system's own error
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
    core::WriteCall write = ::write;  // the write(2) that puts lines into the file
};

// An open main log: writes every line to its file (rotating at the size cap) and echoes the
// lines at or above its echo level. The process-wide main log writes through the one that is
// installed (MainLoggerInstallation); tests make their own.
class ConfiguredLogger final : public MainLog {
public:
    // Creates <data_directory>/logs (mode 0700) and opens logs/main.log for appending (created
    // with mode 0600). The echo level is debug when `verbose`, else warn. Links are never
    // followed: a "logs" that is a link fails with "log directory is a link", one that is not a
    // directory with "log directory is not a directory", a main.log that is a link or not a regular file with "log file is not a regular
    // file" (both Kind::InvalidInput). The directory stays open, and rotation works inside it.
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
    ConfiguredLogger(std::filesystem::path path, core::UniqueFd directory, core::UniqueFd file, LogLevel echo_level,
                     MainLoggerSettings settings);

    void write_line(std::string_view line) noexcept;
    bool rotate() noexcept;

    const std::filesystem::path path_;
    const std::string file_name_;  // "main.log"
    const std::string backup_name_;  // "main.log.1"
    const std::uint64_t size_cap_;
    const LogLevel echo_level_;
    const EchoSink echo_;
    const core::WriteCall write_;

    const core::UniqueFd directory_;  // the logs directory; every file is named inside it
    std::mutex file_mutex_;
    core::UniqueFd file_;  // guarded by file_mutex_; empty while no file is open
};

// Holds a logger installed as the process-wide main log (main_log()): while the installation
// lives, every line goes to its logger. Destroying it uninstalls the logger, so later lines are
// dropped, and the log file closes once the lines already on their way are written. Move-only; a
// moved-from installation holds nothing.
class MainLoggerInstallation {
public:
    // Fails with "main logger is initialized" while another logger is installed; `logger` is then
    // dropped and its file closed.
    static core::Result<MainLoggerInstallation, MainLoggerError> install(std::shared_ptr<ConfiguredLogger> logger);

    MainLoggerInstallation(MainLoggerInstallation&& other) noexcept;
    MainLoggerInstallation& operator=(MainLoggerInstallation&& other) noexcept;
    MainLoggerInstallation(const MainLoggerInstallation&) = delete;
    MainLoggerInstallation& operator=(const MainLoggerInstallation&) = delete;
    ~MainLoggerInstallation();

    const ConfiguredLogger& logger() const noexcept { return *logger_; }

private:
    explicit MainLoggerInstallation(std::shared_ptr<ConfiguredLogger> logger) noexcept;
    void uninstall() noexcept;

    std::shared_ptr<ConfiguredLogger> logger_;
};

// Opens the main log under `data_directory`, installs it as the process-wide main log and installs
// the panic logger; the log stays installed while the returned installation lives. A call while
// a logger is installed fails with "main logger is initialized" (after creating the directory and
// the file all the same) and the installed logger stays in use.
core::Result<MainLoggerInstallation, MainLoggerError>
initialize_main_logger(const std::filesystem::path& data_directory, bool verbose, MainLoggerSettings settings = {});

// Whether a logger is installed as the process-wide main log.
bool main_logger_initialized() noexcept;

// Makes every panic (see core/panic.hpp) and every call of std::terminate write the error line
// "application panic" with the members "file" and "line" to the installed main log (nothing while
// none is installed) before the previous handler runs. Takes effect once per process.
void install_panic_logger();

}  // namespace talvaro::logging
