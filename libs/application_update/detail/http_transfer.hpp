#pragma once

// One GET through libcurl whose answer streams to a sink, with the update's own redirect rule:
// each redirect is followed only when the caller's policy accepts its target, at most a given
// number of times. A redirect that is not followed is the answer, its body included.

#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::application_update::detail {

struct HttpTransferSettings {
    std::optional<std::filesystem::path> ca_file;  // the system's certificates when none
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    std::optional<std::chrono::milliseconds> total_timeout;  // over all redirects; none: unbounded
    // A transfer slower than `low_speed_limit` bytes a second for `low_speed_time` is a time-out.
    std::optional<long> low_speed_limit;
    std::chrono::seconds low_speed_time{std::chrono::seconds(60)};
    int max_redirects = 10;
    // How long the body of a redirect may take: only its first bytes are ever looked at.
    std::chrono::milliseconds redirect_body_time{std::chrono::seconds(2)};
};

struct HttpAnswer {
    long status = 0;
    std::optional<std::uint64_t> content_length;
    std::string url;  // the address that answered
};

// What the sink tells the transfer after each step.
enum class SinkStep {
    Continue,
    Done,  // nothing more is wanted: the transfer ends without a failure
    Fail,  // the sink failed: the transfer ends with SinkFailed
};

class HttpSink {
public:
    virtual ~HttpSink() = default;
    // The answer to use, before its body. The body ends at `body_deadline` if one is given back.
    virtual SinkStep begin(const HttpAnswer& answer,
                           std::optional<std::chrono::steady_clock::time_point>& body_deadline) = 0;
    virtual SinkStep piece(std::string_view bytes) = 0;
};

enum class TransferFailure {
    Timeout,  // the connection, the whole request or a stalled body ran out of time
    Connection,  // no connection could be made
    Transport,  // any other failure of the exchange, too many redirects among them
    SinkFailed,
    Stopped,  // the stop token was triggered
};

struct TransferEnd {
    HttpAnswer answer;
    bool body_complete = false;  // false when the sink or its deadline ended it early
};

struct TransferError {
    TransferFailure failure = TransferFailure::Transport;
    bool answered = false;  // whether the sink's begin had been called
};

// `follow(url)` decides whether a redirect to the absolute `url` is followed. `headers` are whole
// header lines ("Accept: application/json").
core::Result<TransferEnd, TransferError> http_get(std::string_view url, const std::vector<std::string>& headers,
                                                  const HttpTransferSettings& settings,
                                                  const std::function<bool(std::string_view)>& follow, HttpSink& sink,
                                                  std::stop_token stop);

}  // namespace talvaro::application_update::detail
