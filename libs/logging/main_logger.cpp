#include "logging/main_logger.hpp"

#include "core/os_error.hpp"
#include "core/panic.hpp"
#include "logging/detail/main_log_line.hpp"
#include "logging/detail/never_destroyed.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

namespace talvaro::logging {
namespace {

constexpr std::string_view kPanicMessage = "application panic";

MainLoggerError os_error(int error_number)
{
    return {MainLoggerError::Kind::Os, error_number, core::os_error_text(error_number)};
}

constexpr std::string_view kNotADirectory = "log directory is not a directory";
constexpr std::string_view kALink = "log directory is a link";
constexpr std::string_view kNotARegularFile = "log file is not a regular file";

// Opens `name` in the log directory for appending, creating it with mode 0600 when missing. A
// link in its place is refused (ELOOP) rather than followed, and anything but a regular file
// (EINVAL): O_NONBLOCK keeps a FIFO from holding the caller until a reader comes, and does
// nothing to the regular file that is written.
core::UniqueFd open_log_file(int directory, const char* name) noexcept
{
    int fd = -1;
    do {
        fd = ::openat(directory, name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    core::UniqueFd file(fd);
    struct stat status {};
    if (file && (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))) {
        file.reset();
        errno = EINVAL;
    }
    return file;
}

// Creates the log directory when missing and opens it, refusing a link or a non-directory in its
// place. Every later step works through this descriptor, so a directory swapped for a link later
// on is never followed either.
core::Result<core::UniqueFd, MainLoggerError> open_log_directory(const std::filesystem::path& directory)
{
    if (directory.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(directory.parent_path(), ec);
        if (ec)
            return std::unexpected(os_error(ec.value()));
    }
    // New directories get the default mode (0777 less the umask) until the fchmod below.
    if (::mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(os_error(errno));
    int fd = -1;
    do {
        fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) {
            // Said apart from other files, as a link is what someone would have to remove by hand.
            struct stat status {};
            const bool link = ::lstat(directory.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
            return std::unexpected(
                MainLoggerError{MainLoggerError::Kind::InvalidInput, 0, std::string(link ? kALink : kNotADirectory)});
        }
        return std::unexpected(os_error(errno));
    }
    return core::UniqueFd(fd);
}

void write_to_standard_error(std::string_view line)
{
    // One call, so that standard error's own ordering keeps the line whole.
    while (::write(STDERR_FILENO, line.data(), line.size()) < 0 && errno == EINTR) {}
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept
{
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The one process-wide main log: the logger of the live MainLoggerInstallation, or empty. A line
// holds its own reference while it is written, so uninstalling never frees a logger in use.
constinit NeverDestroyed<std::atomic<std::shared_ptr<ConfiguredLogger>>> g_installed_logger;

std::shared_ptr<ConfiguredLogger> installed_logger() noexcept
{
    return g_installed_logger.value.load(std::memory_order_acquire);
}

class ProcessMainLog final : public MainLog {
public:
    void log(LogLevel level, std::string_view message, const nlohmann::json& meta) override
    {
        if (const auto logger = installed_logger())
            logger->log(level, message, meta);
    }
};

void log_panic(std::string_view file, std::uint32_t line) noexcept
{
    const auto logger = installed_logger();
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

core::Result<std::unique_ptr<ConfiguredLogger>, MainLoggerError>
ConfiguredLogger::open(const std::filesystem::path& data_directory, bool verbose, MainLoggerSettings settings)
{
    const std::filesystem::path path = data_directory / kMainLogRelativePath;
    if (!path.has_parent_path())
        return std::unexpected(MainLoggerError{MainLoggerError::Kind::InvalidInput, 0, "log path has no parent"});
    auto directory = TRY(open_log_directory(path.parent_path()));
    if (::fchmod(directory.get(), 0700) != 0)
        return std::unexpected(os_error(errno));
    const std::string file_name = path.filename().string();
    core::UniqueFd file = open_log_file(directory.get(), file_name.c_str());
    if (!file) {
        // ENXIO: a FIFO that no one reads.
        if (errno == ELOOP || errno == EINVAL || errno == ENXIO)
            return std::unexpected(
                MainLoggerError{MainLoggerError::Kind::InvalidInput, 0, std::string(kNotARegularFile)});
        return std::unexpected(os_error(errno));
    }

    const LogLevel echo_level = verbose ? LogLevel::Debug : LogLevel::Warn;
    return std::unique_ptr<ConfiguredLogger>(
        new ConfiguredLogger(path, std::move(directory), std::move(file), echo_level, std::move(settings)));
}

ConfiguredLogger::ConfiguredLogger(std::filesystem::path path, core::UniqueFd directory, core::UniqueFd file,
                                   LogLevel echo_level, MainLoggerSettings settings)
    : path_(std::move(path)), file_name_(path_.filename().string()), backup_name_(backup_path().filename().string()),
      size_cap_(settings.size_cap), echo_level_(echo_level),
      echo_(settings.echo ? std::move(settings.echo) : EchoSink(write_to_standard_error)),
      write_(settings.write != nullptr ? settings.write : ::write), directory_(std::move(directory)),
      file_(std::move(file))
{
}

ConfiguredLogger::~ConfiguredLogger() = default;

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
    if (!file_) {
        // A rotation failed earlier: try the log path again, so logging resumes once whatever
        // blocked the rotation is gone. The size check below still keeps the cap.
        file_ = open_log_file(directory_.get(), file_name_.c_str());
        if (!file_)
            return;
    }
    struct stat status {};
    if (::fstat(file_.get(), &status) != 0)
        return;
    const std::uint64_t present = status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size);
    if (saturating_add(present, line.size()) > size_cap_ && !rotate())
        return;
    // A failed write loses this line only (the next line tries the same file again); logging
    // never fails its caller. A file that accepts no bytes fails the write at once rather than
    // keeping every other logger waiting on the lock. No path is given, so building the error
    // allocates nothing here.
    core::discard(core::write_all(file_.get(), line, {}, write_));
}

// Every step names its file inside the directory opened at the start, and none follows a link.
bool ConfiguredLogger::rotate() noexcept
{
    file_.reset();
    const int directory = directory_.get();
    if (::unlinkat(directory, backup_name_.c_str(), 0) != 0 && errno != ENOENT)
        return false;
    // A log file deleted by another hand is simply started anew.
    if (::renameat(directory, file_name_.c_str(), directory, backup_name_.c_str()) != 0 && errno != ENOENT)
        return false;
    file_ = open_log_file(directory, file_name_.c_str());
    return file_.valid();
}

MainLoggerInstallation::MainLoggerInstallation(std::shared_ptr<ConfiguredLogger> logger) noexcept
    : logger_(std::move(logger))
{
}

core::Result<MainLoggerInstallation, MainLoggerError>
MainLoggerInstallation::install(std::shared_ptr<ConfiguredLogger> logger)
{
    std::shared_ptr<ConfiguredLogger> empty;
    if (!g_installed_logger.value.compare_exchange_strong(empty, logger, std::memory_order_acq_rel,
                                                          std::memory_order_acquire))
        return std::unexpected(MainLoggerError{MainLoggerError::Kind::AlreadyExists, 0, "main logger is initialized"});
    return MainLoggerInstallation(std::move(logger));
}

MainLoggerInstallation::MainLoggerInstallation(MainLoggerInstallation&& other) noexcept
    : logger_(std::move(other.logger_))
{
}

MainLoggerInstallation& MainLoggerInstallation::operator=(MainLoggerInstallation&& other) noexcept
{
    if (this != &other) {
        uninstall();
        logger_ = std::move(other.logger_);
    }
    return *this;
}

MainLoggerInstallation::~MainLoggerInstallation()
{
    uninstall();
}

void MainLoggerInstallation::uninstall() noexcept
{
    if (!logger_)
        return;
    // Only our own logger is taken out: the slot holds it for as long as we live.
    std::shared_ptr<ConfiguredLogger> ours = logger_;
    g_installed_logger.value.compare_exchange_strong(ours, nullptr, std::memory_order_acq_rel,
                                                     std::memory_order_acquire);
    logger_.reset();
}

core::Result<MainLoggerInstallation, MainLoggerError>
initialize_main_logger(const std::filesystem::path& data_directory, bool verbose, MainLoggerSettings settings)
{
    auto logger = TRY(ConfiguredLogger::open(data_directory, verbose, std::move(settings)));
    auto installation = TRY(MainLoggerInstallation::install(std::move(logger)));
    install_panic_logger();
    return installation;
}

bool main_logger_initialized() noexcept
{
    return installed_logger() != nullptr;
}

std::shared_ptr<MainLog> main_log()
{
    // Stateless: every line goes to whichever logger is installed at the time.
    static NeverDestroyed<std::shared_ptr<MainLog>> instance(std::make_shared<ProcessMainLog>());
    return instance.value;
}

void install_panic_logger()
{
    // Once per process: the handlers write to whichever logger is installed when the panic
    // happens, and a second pair would chain onto the first and log every panic twice.
    static std::once_flag installed;
    std::call_once(installed, [] {
        core::PanicHook previous = core::take_panic_hook();
        core::set_panic_hook([previous = std::move(previous)](const core::PanicInfo& info) {
            log_panic(info.file, info.line);
            previous(info);
        });
        g_previous_terminate.store(std::set_terminate(log_terminate), std::memory_order_release);
    });
}

}  // namespace talvaro::logging
