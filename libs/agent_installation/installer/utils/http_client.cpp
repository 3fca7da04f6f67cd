#include "agent_installation/installer/utils/http_client.hpp"

#include <curl/curl.h>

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

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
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

core::Result<HttpResponse, HttpError> HttpClient::get(std::string_view url) const
{
    const std::string address(url);
    EasyHandle handle = pool_->take();
    if (!handle)
        return std::unexpected(HttpError{HttpError::Kind::Transport, address, 0,
                                         "error sending request for url (" + address + "): out of memory"});
    HttpResponse response;
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* easy = handle.get();
    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings_.stall_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // any encoding curl can decode
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
    const CURLcode code = curl_easy_perform(easy);
    if (code != CURLE_OK) {
        const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
        return std::unexpected(HttpError{HttpError::Kind::Transport, address, 0,
                                         "error sending request for url (" + address + "): " + detail});
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);  // the buffer ends with this call
    pool_->give_back(std::move(handle));
    return response;
}

core::Result<std::string, HttpError> HttpClient::get_ok(std::string_view url) const
{
    auto response = TRY(get(url));
    if (response.status < 200 || response.status > 299)
        return std::unexpected(HttpError::bad_status(std::string(url), response.status));
    return std::move(response.body);
}

}  // namespace talvaro::agent_installation
