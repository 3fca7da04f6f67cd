/*
 * Carries out the metadata request and the package download through one kind of HTTP client, each
 * with a sink that decides what becomes of the answer. The client hands the sink the answer's
 * status in begin and its body in piece; the sink keeps its verdict in fields. When get returns,
 * the request method combines the transport's end, the status and those fields into one
 * WebsiteError. Both requests share the certificates, the connection time and the redirect rule,
 * and both end before any network use when the constructor found no valid base address.
 */
#include "application_update/http_website.hpp"

#include "application_update/detail/http_package_failure.hpp"
#include "application_update/detail/url.hpp"
#include "core/http_client.hpp"
#include "core/panic.hpp"
#include "logging/main_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace talvaro::application_update {
namespace {

using Clock = std::chrono::steady_clock;

// Collects a 200 metadata body up to its limit; any other answer's body is not read.
class MetadataSink final : public core::HttpSink {
public:
    explicit MetadataSink(std::size_t limit) : limit_(limit) {}

    core::HttpSinkStep begin(const core::HttpAnswer& answer, std::optional<Clock::time_point>&) override
    {
        // Other statuses end with Done, not Fail, so that they reach the status switch in
        // request_update instead of counting as a transport failure.
        status_ = answer.status;
        return status_ == 200 ? core::HttpSinkStep::Continue : core::HttpSinkStep::Done;
    }

    core::HttpSinkStep piece(std::string_view bytes) override
    {
        // body_ never grows past limit_, so the subtraction cannot wrap, while adding the two
        // sizes could. With a limit of 10 and 8 bytes held, a piece of 2 fits and a piece of 3
        // fails before anything is appended.
        if (bytes.size() > limit_ - body_.size()) {
            too_large_ = true;
            return core::HttpSinkStep::Fail;
        }
        body_.append(bytes);
        return core::HttpSinkStep::Continue;
    }

    long status() const noexcept { return status_; }
    bool too_large() const noexcept { return too_large_; }
    const std::string& body() const noexcept { return body_; }

private:
    std::size_t limit_;
    long status_ = 0;
    bool too_large_ = false;
    std::string body_;
};

// Streams a 200 answer into a new file, or keeps the start of a refused answer's body.
class PackageSink final : public core::HttpSink {
public:
    // Base, file and progress are kept by reference, so they must outlive the sink.
    PackageSink(const BaseUrl& base, const std::filesystem::path& file, const DownloadProgress& progress,
                std::chrono::milliseconds storage_code_time)
        : base_(base), file_(file), progress_(progress), storage_code_time_(storage_code_time)
    {
    }
    // The sink owns an open descriptor; a copy would close it a second time.
    PackageSink(const PackageSink&) = delete;
    PackageSink& operator=(const PackageSink&) = delete;
    ~PackageSink() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    core::HttpSinkStep begin(const core::HttpAnswer& answer, std::optional<Clock::time_point>& body_deadline) override
    {
        status_ = answer.status;
        // The address the answer came from is tested too, so a 200 from outside the base is
        // refused: its body goes to kept_, not to the file, and the failure is reported with
        // status 200.
        if (answer.status != 200 || !accepts_url(base_, answer.url)) {
            refused_ = true;
            // The download has no total time limit, so a refused body gets a short deadline of its
            // own; otherwise a slow server could hold up the caller merely for an error code.
            body_deadline = Clock::now() + storage_code_time_;
            return core::HttpSinkStep::Continue;
        }
        // O_EXCL makes an existing file or symbolic link at this path an error instead of
        // something to overwrite; O_CLOEXEC keeps the descriptor out of programs the process
        // executes.
        fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            failed_stage_ = download_stage::kCreateFile;
            return core::HttpSinkStep::Fail;
        }
        // Set only once open has succeeded, so that remove_file cannot delete a file that was
        // there before and made O_EXCL fail.
        created_ = true;
        total_ = answer.content_length;
        return core::HttpSinkStep::Continue;
    }

    core::HttpSinkStep piece(std::string_view bytes) override
    {
        if (refused_) {
            // kept_ never passes the limit, so the count cannot wrap. With 4,000 of 4,096 bytes
            // held, a piece of 500 adds 96 and ends the transfer with Done.
            kept_.append(bytes.substr(0, kStorageCodeBodyLimit - kept_.size()));
            return kept_.size() < kStorageCodeBodyLimit ? core::HttpSinkStep::Continue : core::HttpSinkStep::Done;
        }
        while (!bytes.empty()) {
            // write may take fewer bytes than it is offered: if it takes 10,000 of 16,000, the
            // next round offers the remaining 6,000. An interrupted call is repeated with the same
            // bytes; a result of zero counts as a failure, since repeating it might never end.
            const auto written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                failed_stage_ = download_stage::kWriteFile;
                return core::HttpSinkStep::Fail;
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
            received_ = add_saturating(received_, static_cast<std::uint64_t>(written));
        }
        // Reported after the whole piece is written, so the count never runs ahead of the file.
        // The total is empty when the answer gave no length.
        if (progress_)
            progress_(received_, total_);
        return core::HttpSinkStep::Continue;
    }

    // Hands every written byte to the file system; no sync to storage is needed here.
    bool finish_file()
    {
        // fd_ is cleared before the close, so that neither remove_file nor the destructor closes
        // the same number again, even when this close fails; by then it could belong to another
        // open file. The result matters because close may be where a late write error shows.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

    // The partial file goes; a failure to remove it changes nothing for the caller.
    void remove_file()
    {
        // Resetting fd_ and created_ makes a repeated call do nothing, and a call without a
        // created file is harmless too.
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (created_)
            ::unlink(file_.c_str());
        created_ = false;
    }

    bool refused() const noexcept { return refused_; }
    long status() const noexcept { return status_; }
    const std::string& kept_body() const noexcept { return kept_; }
    std::optional<std::string_view> failed_stage() const noexcept { return failed_stage_; }

private:
    static std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) noexcept
    {
        // Compares b with the room left above a, which cannot wrap. Were the maximum 255, then 250
        // plus 10 would give 255 and not 4.
        return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
    }

    const BaseUrl& base_;
    const std::filesystem::path& file_;
    const DownloadProgress& progress_;
    std::chrono::milliseconds storage_code_time_;

    long status_ = 0;
    // Settled in begin, before any piece: a refused answer only fills kept_, an accepted one only
    // writes to fd_.
    bool refused_ = false;
    std::string kept_;
    // Is -1 whenever no descriptor is owned: before the file is opened, after a refusal, and after
    // finish_file or remove_file.
    int fd_ = -1;
    bool created_ = false;
    std::optional<std::uint64_t> total_;
    std::uint64_t received_ = 0;
    // Set only when creating or writing the file failed; it then names the step more exactly than
    // the transport's failure can.
    std::optional<std::string_view> failed_stage_;
};

// Names under ".invalid" never resolve; asking a name server about them would still reach it.
bool in_reserved_invalid_domain(std::string_view address)
{
    const auto parsed = detail::parse_absolute_url(address);
    if (!parsed)
        return false;
    std::string_view host = parsed->host;
    // The dot of a fully qualified name is dropped, so "update.invalid." matches like
    // "update.invalid". The dot inside the suffix below keeps a name such as "notinvalid" out.
    if (host.ends_with('.'))
        host.remove_suffix(1);
    return host == "invalid" || host.ends_with(".invalid");
}

// What both requests share: the certificates, the connection time and the redirect rule.
core::HttpRequest transfer_request(const HttpUpdateWebsite& website, const HttpUpdateWebsiteSettings& settings)
{
    core::HttpRequest request;
    request.ca_file = settings.ca_file;
    request.connect_timeout = settings.connect_timeout;
    // Redirect targets go through the same rule as the first address. The lambda refers to the
    // website, so the request must not outlive it.
    request.follow = [&website](std::string_view to) { return website.accepts_url(to); };
    request.max_redirects = settings.max_redirects;
    request.unreachable = in_reserved_invalid_domain;
    return request;
}

std::string_view transport_stage(core::HttpFailure failure) noexcept
{
    switch (failure) {
    case core::HttpFailure::Timeout: return download_stage::kTimeout;
    case core::HttpFailure::Connection: return download_stage::kConnection;
    default: return download_stage::kTransport;
    }
}

std::uint16_t status_word(long status) noexcept
{
    // A status that does not fit 16 bits becomes 0 instead of being cut to a false one: 65,936
    // would otherwise read as 400.
    return status > 0 && status <= 0xffff ? static_cast<std::uint16_t>(status) : 0;
}

}  // namespace

// The parameter is moved into settings_, which is declared before log_ and so is initialised
// first; everything after that must read settings_, not the emptied parameter.
HttpUpdateWebsite::HttpUpdateWebsite(HttpUpdateWebsiteSettings settings)
    : settings_(std::move(settings)), log_(logging::require_log(settings_.log, "HttpUpdateWebsite"))
{
    auto base = parse_base(settings_.base_url);
    if (base)
        base_ = std::move(*base);
    else if (settings_.base_url == kOfficialUpdateBaseUrl)
        TALVARO_PANIC("official update URL is valid");
}

bool HttpUpdateWebsite::accepts_url(std::string_view url) const
{
    // Qualified because this member hides the free function of the same name. Without a base, no
    // address is accepted.
    return base_ && application_update::accepts_url(*base_, url);
}

core::Result<std::optional<UpdateInformation>, WebsiteError>
HttpUpdateWebsite::request_update(std::string_view target, std::string_view running_version)
{
    if (!base_)
        return std::unexpected(WebsiteError::Unavailable);
    const auto url = TRY(metadata_url(*base_, target, running_version));

    core::HttpRequest request = transfer_request(*this, settings_);
    request.headers = {"Accept: application/json"};
    request.total_timeout = settings_.metadata_timeout;
    MetadataSink sink(settings_.metadata_size_limit);
    const auto end = core::HttpClient().get(url, request, sink);
    if (!end) {
        // The size limit is the sink's own reason to fail, so it is asked about before the kinds
        // of transport failure.
        if (sink.too_large())
            return std::unexpected(WebsiteError::InvalidResponse);
        // Once a 200 answer came, a broken body is a bad answer; running out of time is not.
        if (end.error().answered && sink.status() == 200 && end.error().failure != core::HttpFailure::Timeout)
            return std::unexpected(WebsiteError::InvalidResponse);
        return std::unexpected(WebsiteError::Unavailable);
    }
    switch (sink.status()) {
    case 200: break;
    case 204: return std::optional<UpdateInformation>();
    case 400: return std::unexpected(WebsiteError::BadRequest);
    case 401: return std::unexpected(WebsiteError::Unauthorized);
    case 403: return std::unexpected(WebsiteError::Forbidden);
    case 404: return std::unexpected(WebsiteError::NotFound);
    default: return std::unexpected(WebsiteError::Unavailable);
    }
    auto information = read_update_information(std::string_view(sink.body()));
    if (!information)
        return std::unexpected(WebsiteError::InvalidResponse);
    return std::optional<UpdateInformation>(std::move(*information));
}

core::Result<void, WebsiteError> HttpUpdateWebsite::download_package_with_progress(std::string_view url,
                                                                                   const std::filesystem::path& file,
                                                                                   const DownloadProgress& progress,
                                                                                   std::stop_token stop)
{
    if (!base_)
        return std::unexpected(WebsiteError::Unavailable);
    if (!accepts_url(url))
        return std::unexpected(failed(*log_, download_stage::kUrlPolicy));

    core::HttpRequest request = transfer_request(*this, settings_);
    // No total time is set here, unlike for metadata: a large package may take as long as it needs
    // while it stays above the low speed limit.
    request.low_speed_limit = settings_.download_low_speed_limit;
    request.low_speed_time = settings_.download_stall_time;
    PackageSink sink(*base_, file, progress, settings_.storage_code_time);
    const auto end = core::HttpClient().get(url, request, sink, stop);

    if (!end) {
        const auto failure = end.error().failure;
        // Removed ahead of all the returns below, so each of these failures leaves no partial
        // file.
        sink.remove_file();
        if (failure == core::HttpFailure::Stopped)
            return std::unexpected(WebsiteError::Unavailable);
        if (const auto stage = sink.failed_stage())
            return std::unexpected(failed(*log_, *stage));
        // A refused answer whose body could not be read still names its status.
        if (sink.refused())
            return std::unexpected(failed(*log_, download_stage::kHttpResponse, status_word(sink.status())));
        return std::unexpected(failed(*log_, transport_stage(failure)));
    }
    if (sink.refused()) {
        // A body neither ended nor 4,096 bytes long within its time shows no code.
        const bool readable = end->body_complete || sink.kept_body().size() >= kStorageCodeBodyLimit;
        const auto code = readable ? storage_code(sink.kept_body()) : std::nullopt;
        return std::unexpected(failed(*log_, download_stage::kHttpResponse, status_word(sink.status()), code));
    }
    // Success is reported only after the close succeeded. If it failed, fd_ is already cleared and
    // remove_file just unlinks the file.
    if (!sink.finish_file()) {
        sink.remove_file();
        return std::unexpected(failed(*log_, download_stage::kFlushFile));
    }
    return {};
}

}  // namespace talvaro::application_update
