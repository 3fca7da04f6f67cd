#include "logging/main_logger.hpp"

#include "logging/panic.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <system_error>

namespace talvaro::logging {
namespace {

constexpr std::string_view kPanicMessage = "application panic";

std::string dump(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

MainLoggerError os_error(int error_number)
{
    return {MainLoggerError::Kind::Os, error_number,
            std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")"};
}

int open_log_file(const std::filesystem::path& path) noexcept
{
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void write_all(int fd, std::string_view bytes) noexcept
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void write_to_standard_error(std::string_view line)
{
    // One call, so that standard error's own ordering keeps the line whole.
    while (::write(STDERR_FILENO, line.data(), line.size()) < 0 && errno == EINTR) {
    }
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept
{
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Set once, never emptied: the logger lives until the process ends.
std::atomic<ConfiguredLogger*> g_logger{nullptr};

ConfiguredLogger* process_logger() noexcept { return g_logger.load(std::memory_order_acquire); }

class ProcessMainLog final : public MainLog {
public:
    void log(LogLevel level, std::string_view message, const nlohmann::json& meta) override
    {
        if (auto* logger = process_logger())
            logger->log(level, message, meta);
    }
};

void log_panic(std::string_view file, std::uint32_t line) noexcept
{
    auto* logger = process_logger();
    if (logger == nullptr)
        return;
    try {
        nlohmann::json meta = nlohmann::json::object();
        meta["file"] = std::string(file);
        meta["line"] = line;
        logger->log(LogLevel::Error, kPanicMessage, meta);
    } catch (...) {
    }
}

std::atomic<std::terminate_handler> g_previous_terminate{nullptr};

// std::terminate carries no source location (an uncaught exception, a joinable thread destroyed).
[[noreturn]] void log_terminate() noexcept
{
    log_panic("<unknown>", 0);
    if (auto previous = g_previous_terminate.load(std::memory_order_acquire))
        previous();
    std::abort();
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
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

core::Result<std::unique_ptr<ConfiguredLogger>, MainLoggerError>
ConfiguredLogger::open(const std::filesystem::path& data_directory, bool verbose, MainLoggerSettings settings)
{
    const std::filesystem::path path = data_directory / kMainLogRelativePath;
    if (!path.has_parent_path())
        return std::unexpected(MainLoggerError{MainLoggerError::Kind::InvalidInput, 0, "log path has no parent"});
    const std::filesystem::path directory = path.parent_path();

    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec)
        return std::unexpected(os_error(ec.value()));
    if (::chmod(directory.c_str(), 0700) != 0)
        return std::unexpected(os_error(errno));
    const int fd = open_log_file(path);
    if (fd < 0)
        return std::unexpected(os_error(errno));

    const LogLevel echo_level = verbose ? LogLevel::Debug : LogLevel::Warn;
    return std::unique_ptr<ConfiguredLogger>(new ConfiguredLogger(path, fd, echo_level, std::move(settings)));
}

ConfiguredLogger::ConfiguredLogger(std::filesystem::path path, int fd, LogLevel echo_level,
                                   MainLoggerSettings settings)
    : path_(std::move(path)),
      size_cap_(settings.size_cap),
      echo_level_(echo_level),
      echo_(settings.echo ? std::move(settings.echo) : EchoSink(write_to_standard_error)),
      fd_(fd)
{
}

ConfiguredLogger::~ConfiguredLogger() { close_file(); }

std::filesystem::path ConfiguredLogger::backup_path() const
{
    std::filesystem::path backup = path_;
    backup.replace_extension("log.1");
    return backup;
}

void ConfiguredLogger::log(LogLevel level, std::string_view message, const nlohmann::json& meta)
{
    try {
        // The stamp is the moment of the call, taken before serialising or waiting for the lock.
        const std::uint64_t timestamp_ms = wall_clock_milliseconds();
        const std::string line = format_line(level, message, meta, timestamp_ms);
        if (level >= echo_level_) {
            try {
                echo_(line);
            } catch (...) {
            }
        }
        write_line(line);
    } catch (...) {
        // Logging never fails the caller.
    }
}

// Nothing in here may log or panic: the panic logger writes through the same lock.
void ConfiguredLogger::write_line(std::string_view line) noexcept
{
    std::lock_guard lock(file_mutex_);
    if (fd_ < 0) {
        // A rotation failed earlier: try the log path again, so logging resumes once whatever
        // blocked the rotation is gone. The size check below still keeps the cap.
        fd_ = open_log_file(path_);
        if (fd_ < 0)
            return;
    }
    struct stat status {};
    if (::fstat(fd_, &status) != 0)
        return;
    const std::uint64_t present = status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size);
    if (saturating_add(present, line.size()) > size_cap_ && !rotate())
        return;
    write_all(fd_, line);
}

bool ConfiguredLogger::rotate() noexcept
{
    close_file();
    std::filesystem::path backup;
    try {
        backup = backup_path();
    } catch (...) {
        return false;
    }
    if (::unlink(backup.c_str()) != 0 && errno != ENOENT)
        return false;
    // A log file deleted by another hand is simply started anew.
    if (::rename(path_.c_str(), backup.c_str()) != 0 && errno != ENOENT)
        return false;
    fd_ = open_log_file(path_);
    return fd_ >= 0;
}

void ConfiguredLogger::close_file() noexcept
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

core::Result<void, MainLoggerError> initialize_main_logger(const std::filesystem::path& data_directory,
                                                            bool verbose, MainLoggerSettings settings)
{
    auto logger = ConfiguredLogger::open(data_directory, verbose, std::move(settings));
    if (!logger)
        return std::unexpected(std::move(logger).error());
    ConfiguredLogger* empty = nullptr;
    if (!g_logger.compare_exchange_strong(empty, logger->get(), std::memory_order_acq_rel,
                                          std::memory_order_acquire))
        return std::unexpected(
            MainLoggerError{MainLoggerError::Kind::AlreadyExists, 0, "main logger is initialized"});
    logger->release();
    install_panic_logger();
    return {};
}

bool main_logger_initialized() noexcept { return process_logger() != nullptr; }

std::shared_ptr<MainLog> main_log()
{
    static const std::shared_ptr<MainLog> instance = std::make_shared<ProcessMainLog>();
    return instance;
}

void install_panic_logger()
{
    PanicHook previous = take_panic_hook();
    set_panic_hook([previous = std::move(previous)](const PanicInfo& info) {
        log_panic(info.file, info.line);
        previous(info);
    });
    g_previous_terminate.store(std::set_terminate(log_terminate), std::memory_order_release);
}

}  // namespace talvaro::logging
