#pragma once

// The one HTTP client: GETs through libcurl whose answer streams to a sink. Only http and https
// are spoken and curl follows no redirect itself: with a `follow` policy each redirect is a new
// request only when the policy accepts its target, at most a given number of times, and a
// redirect that is not followed is the answer, with the start of its body; without a policy every
// answer, a redirect too, comes from the address asked. What a caller bounds (time, size, stalls,
// content encodings) it sets in the request or keeps in its sink, with its own texts.

#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::core {

struct HttpAnswer {
    long status = 0;
    std::optional<std::uint64_t> content_length;
    std::string url;  // the address that answered
};

// What the sink tells the transfer after each step.
enum class HttpSinkStep {
    Continue,
    Done,  // nothing more is wanted: the transfer ends without a failure
    Fail,  // the sink failed: the transfer ends with SinkFailed
};

class HttpSink {
public:
    virtual ~HttpSink() = default;
    // Every header line as it arrives, interim answers' and redirects' too, before any body byte.
    virtual HttpSinkStep header(std::string_view /*line*/) { return HttpSinkStep::Continue; }
    // The answer to use, before its body. The body ends at `body_deadline` if one is given back.
    virtual HttpSinkStep begin(const HttpAnswer& answer,
                               std::optional<std::chrono::steady_clock::time_point>& body_deadline) = 0;
    // The body as curl decoded it.
    virtual HttpSinkStep piece(std::string_view bytes) = 0;
    // About once a second even while nothing arrives, with the bytes received so far as they came.
    virtual HttpSinkStep progress(std::uint64_t /*received*/) { return HttpSinkStep::Continue; }
};

struct HttpRequest {
    std::vector<std::string> headers;  // whole header lines ("Accept: application/json")
    std::optional<std::filesystem::path> ca_file;  // the system's certificates when none
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    std::optional<std::chrono::milliseconds> total_timeout;  // over all redirects; none: unbounded
    // A transfer slower than `low_speed_limit` bytes a second for `low_speed_time` is a time-out.
    std::optional<long> low_speed_limit;
    std::chrono::seconds low_speed_time{std::chrono::seconds(60)};
    // The content encodings asked for and decoded ("gzip"); empty: the body as it was sent.
    std::string accept_encoding;
    // Whether a redirect to the absolute address given is followed; empty: redirects are answers.
    std::function<bool(std::string_view)> follow;
    int max_redirects = 10;
    // How long and how far the body of a redirect is read: only its first bytes are ever looked at.
    std::chrono::milliseconds redirect_body_time{std::chrono::seconds(2)};
    std::size_t redirect_body_limit = 4096;
    // An address known never to answer, refused as a connection failure before it is asked.
    std::function<bool(std::string_view)> unreachable;
};

enum class HttpFailure {
    Timeout,  // the connection, the whole request or a stalled body ran out of time
    Connection,  // no connection could be made
    Transport,  // any other failure of the exchange, too many redirects among them
    SinkFailed,
    Stopped,  // the stop token was triggered
};

struct HttpTransferEnd {
    HttpAnswer answer;
    bool body_complete = false;  // false when the sink or its deadline ended it early
};

struct HttpTransferError {
    HttpFailure failure = HttpFailure::Transport;
    bool answered = false;  // whether the sink's begin had been called
    std::string detail;  // curl's own account of a failed exchange; empty when it gave none

    const std::string& display() const noexcept { return detail; }
};

// Safe to share between threads.
class HttpClient {
public:
    // With `keep_connections`, transfer handles that ended well are kept with their open
    // connections, so that many small requests to one server do not each pay for a TLS handshake.
    explicit HttpClient(bool keep_connections = false);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    Result<HttpTransferEnd, HttpTransferError> get(std::string_view url, const HttpRequest& request, HttpSink& sink,
                                                   std::stop_token stop = {}) const;

private:
    struct HandlePool;

    std::unique_ptr<HandlePool> pool_;
};

}  // namespace talvaro::core
