#pragma once

// The installer's HTTP client: plain GETs through the core's HTTP client whose whole body is held
// in memory. No redirect is followed and only http and https are spoken, so an answer comes from the
// address asked and nowhere else. Whatever the server does, a transfer ends in bounded time and
// memory: a connection that cannot be made within the connect time-out, a transfer that moves
// less than the stall floor over the stall time, one that outlasts its overall limit and a body
// that grows past its size bound (counted after decoding, while it arrives) all fail. Only the
// identity and gzip content encodings are accepted, so no other decoder sees hostile bytes.

#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace talvaro::core {
class HttpClient;
}

namespace talvaro::agent_installation {

// What a body is for decides its bounds: a registry document is small next to a package tarball,
// the Node.js archive or the Grok executable.
enum class TransferKind {
    Document,
    Download,
};

struct HttpClientSettings {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
    std::chrono::seconds stall_timeout{std::chrono::seconds(30)};
    // A transfer slower than this over a whole stall time is stalled (a trickle is no progress).
    std::uint64_t stall_floor_bytes_per_second = 1024;
    // At least four times the largest of each kind the products' trees fetch.
    std::uint64_t document_size_limit = std::uint64_t{64} << 20;
    std::uint64_t download_size_limit = std::uint64_t{1} << 30;
    std::chrono::milliseconds document_time_limit{std::chrono::minutes(15)};
    std::chrono::milliseconds download_time_limit{std::chrono::hours(2)};
};

struct HttpError {
    enum class Kind {
        Transport,  // nothing usable came back: no connection, a stalled or broken transfer
        Status,  // the server answered a status outside 200-299
        Decode,  // the body is not what was expected
    };
    Kind kind = Kind::Transport;
    std::string url;
    long status = 0;  // for Status
    std::string message;  // the whole text

    const std::string& display() const { return message; }

    // "HTTP status client error (404 Not Found) for url (<url>)" and the server-error twin.
    static HttpError bad_status(std::string url, long status);
    // "error decoding response body for url (<url>): <detail>"
    static HttpError decoding(std::string url, std::string_view detail);
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// The standard reason phrase of a status ("Not Found"), or "" when it has none.
std::string_view http_reason_phrase(long status);

// Safe to share between threads. Idle transfer handles are kept, with their open connections, so
// that the many small requests of one installation do not each pay for a new TLS handshake.
class HttpClient {
public:
    explicit HttpClient(HttpClientSettings settings = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // A GET whose answer is returned whatever its status; a transport failure, or a transfer past
    // the bounds of its kind, is an error.
    core::Result<HttpResponse, HttpError> get(std::string_view url, TransferKind kind) const;
    // A GET whose status must be 200-299 (else HttpError::bad_status).
    core::Result<std::string, HttpError> get_ok(std::string_view url, TransferKind kind) const;

    const HttpClientSettings& settings() const { return settings_; }

private:
    HttpClientSettings settings_;
    std::unique_ptr<core::HttpClient> http_;
};

}  // namespace talvaro::agent_installation
