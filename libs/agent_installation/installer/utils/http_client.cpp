#include "agent_installation/installer/utils/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <vector>

namespace talvaro::agent_installation {
namespace {

void initialize_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

// One transfer's bounds and the reason it was ended by us, if it was.
struct Transfer {
    std::string* body = nullptr;
    std::uint64_t size_limit = 0;
    std::string_view kind_name;
    Clock::time_point started;
    std::chrono::milliseconds time_limit{};
    Clock::duration stall_time{};
    std::uint64_t stall_floor = 0;
    Clock::time_point window_started;
    curl_off_t window_bytes = 0;
    std::string stopped;  // the detail of the error; empty while the transfer may go on
    bool stopped_by_encoding = false;
    bool gzip_seen = false;
};

// Called with the body as decoded, so a small compressed answer cannot grow past the bound.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target)
{
    auto& transfer = *static_cast<Transfer*>(target);
    const std::size_t length = size * count;
    if (transfer.body->size() + length > transfer.size_limit) {
        transfer.stopped = "larger than " + std::to_string(transfer.size_limit) + " bytes, the limit for " +
            std::string(transfer.kind_name);
        return 0;  // any count but the one given ends the transfer
    }
    transfer.body->append(data, length);
    return length;
}

std::string lowercase_trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

// Refuses, before any body byte is decoded, every content encoding but identity and one gzip.
std::size_t check_header(char* data, std::size_t size, std::size_t count, void* target)
{
    auto& transfer = *static_cast<Transfer*>(target);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || lowercase_trimmed(line.substr(0, colon)) != "content-encoding")
        return length;
    const std::string encoding = lowercase_trimmed(line.substr(colon + 1));
    if (encoding == "identity")
        return length;
    if (encoding == "gzip" && !transfer.gzip_seen) {
        transfer.gzip_seen = true;  // gzip twice over would be decoded twice: refused like any other
        return length;
    }
    transfer.stopped = "content encoding \"" + encoding + "\" is not accepted (only identity and gzip)";
    transfer.stopped_by_encoding = true;
    return 0;
}

// Called about once a second even while nothing arrives, so both time bounds are kept here.
int check_progress(void* target, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*>(target);
    const auto now = Clock::now();
    if (now - transfer.started >= transfer.time_limit) {
        transfer.stopped = "not finished within " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(transfer.time_limit).count()) +
            " seconds, the limit for " + std::string(transfer.kind_name);
        return 1;
    }
    if (now - transfer.window_started < transfer.stall_time)
        return 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(transfer.stall_time).count();
    const auto moved = static_cast<std::uint64_t>(std::max<curl_off_t>(0, received - transfer.window_bytes));
    if (moved < transfer.stall_floor * static_cast<std::uint64_t>(std::max<long long>(1, seconds))) {
        transfer.stopped = "less than " + std::to_string(transfer.stall_floor) + " bytes a second for " +
            std::to_string(seconds) + " seconds";
        return 1;
    }
    transfer.window_started = now;
    transfer.window_bytes = received;
    return 0;
}

}  // namespace

// Outside the unnamed namespace: the pool (a member type of the public class) holds these.
struct EasyHandleDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};

using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

struct HttpClient::HandlePool {
    std::mutex mutex;
    std::vector<EasyHandle> idle;

    EasyHandle take()
    {
        {
            const std::lock_guard lock(mutex);
            if (!idle.empty()) {
                EasyHandle handle = std::move(idle.back());
                idle.pop_back();
                curl_easy_reset(handle.get());
                return handle;
            }
        }
        return EasyHandle(curl_easy_init());
    }

    void give_back(EasyHandle handle)
    {
        const std::lock_guard lock(mutex);
        idle.push_back(std::move(handle));
    }
};

HttpError HttpError::bad_status(std::string url, long status)
{
    const std::string_view kind = status >= 500 ? "server error" : "client error";
    std::string code = std::to_string(status);
    if (const auto reason = http_reason_phrase(status); !reason.empty())
        code += " " + std::string(reason);
    std::string message = "HTTP status " + std::string(kind) + " (" + code + ") for url (" + url + ")";
    return HttpError{Kind::Status, std::move(url), status, std::move(message)};
}

HttpError HttpError::decoding(std::string url, std::string_view detail)
{
    std::string message = "error decoding response body for url (" + url + "): " + std::string(detail);
    return HttpError{Kind::Decode, std::move(url), 0, std::move(message)};
}

HttpClient::HttpClient(HttpClientSettings settings) : settings_(settings), pool_(std::make_unique<HandlePool>())
{
    initialize_curl_once();
}

HttpClient::~HttpClient() = default;

core::Result<HttpResponse, HttpError> HttpClient::get(std::string_view url, TransferKind kind) const
{
    const std::string address(url);
    EasyHandle handle = pool_->take();
    if (!handle)
        return std::unexpected(HttpError{HttpError::Kind::Transport, address, 0,
                                         "error sending request for url (" + address + "): out of memory"});
    HttpResponse response;
    const bool document = kind == TransferKind::Document;
    Transfer transfer;
    transfer.body = &response.body;
    transfer.size_limit = document ? settings_.document_size_limit : settings_.download_size_limit;
    transfer.kind_name = document ? "a registry document" : "a download";
    transfer.started = Clock::now();
    transfer.time_limit = document ? settings_.document_time_limit : settings_.download_time_limit;
    transfer.stall_time = settings_.stall_timeout;
    transfer.stall_floor = settings_.stall_floor_bytes_per_second;
    transfer.window_started = transfer.started;
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* easy = handle.get();
    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, check_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, check_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
    const CURLcode code = curl_easy_perform(easy);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);  // the buffer ends with this call
    if (transfer.stopped_by_encoding)
        return std::unexpected(HttpError::decoding(address, transfer.stopped));
    if (!transfer.stopped.empty())
        return std::unexpected(HttpError{HttpError::Kind::Transport, address, 0,
                                         "error sending request for url (" + address + "): " + transfer.stopped});
    if (code != CURLE_OK) {
        const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
        return std::unexpected(HttpError{HttpError::Kind::Transport, address, 0,
                                         "error sending request for url (" + address + "): " + detail});
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    pool_->give_back(std::move(handle));
    return response;
}

core::Result<std::string, HttpError> HttpClient::get_ok(std::string_view url, TransferKind kind) const
{
    auto response = TRY(get(url, kind));
    if (response.status < 200 || response.status > 299)
        return std::unexpected(HttpError::bad_status(std::string(url), response.status));
    return std::move(response.body);
}

}  // namespace talvaro::agent_installation
