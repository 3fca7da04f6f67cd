/*
 * Runs bounded GET requests by handing the core client a sink that can end the transfer. For each
 * request, get fills a fresh BoundedBody with the limits for its kind; the core client then feeds
 * it header lines, decoded bytes and progress ticks. When a limit is passed, the sink writes its
 * reason into a text and answers Fail, and get turns that text into the error. get_ok adds the
 * check on the status.
 */
#include "agent_installation/installer/utils/http_client.hpp"

#include "core/http_client.hpp"

#include <algorithm>
#include <cctype>

namespace talvaro::agent_installation {
namespace {

using Clock = std::chrono::steady_clock;

// Header names and values are compared in this form, so " GZIP " equals "gzip". The casts to
// unsigned char are needed because isspace is undefined for negative char values.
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

// One transfer's bounds, its body and the reason it was ended by us, if it was.
class BoundedBody final : public core::HttpSink {
public:
    std::string body;
    std::uint64_t size_limit = 0;
    std::string_view kind_name;
    Clock::time_point started;
    std::chrono::milliseconds time_limit{};
    Clock::duration stall_time{};
    std::uint64_t stall_floor = 0;
    // Start of the current stall window; window_bytes is the received count at that moment. Both
    // move together, and only when a full window has passed the floor.
    Clock::time_point window_started;
    std::uint64_t window_bytes = 0;
    std::string stopped;  // the detail of the error; empty while the transfer may go on
    bool stopped_by_encoding = false;
    bool gzip_seen = false;

    // Refuses, before any body byte is decoded, every content encoding but identity and one gzip.
    core::HttpSinkStep header(std::string_view line) override
    {
        // A line without a colon, such as the status line or the blank line that ends the headers,
        // is no header field and passes.
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || lowercase_trimmed(line.substr(0, colon)) != "content-encoding")
            return core::HttpSinkStep::Continue;
        const std::string encoding = lowercase_trimmed(line.substr(colon + 1));
        if (encoding == "identity")
            return core::HttpSinkStep::Continue;
        // The whole value is compared, so a list such as "gzip, gzip" in one line is refused, just
        // as a second gzip line is.
        if (encoding == "gzip" && !gzip_seen) {
            gzip_seen = true;  // gzip twice over would be decoded twice: refused like any other
            return core::HttpSinkStep::Continue;
        }
        stopped = "content encoding \"" + encoding + "\" is not accepted (only identity and gzip)";
        stopped_by_encoding = true;
        return core::HttpSinkStep::Fail;
    }

    core::HttpSinkStep begin(const core::HttpAnswer&, std::optional<Clock::time_point>&) override
    {
        return core::HttpSinkStep::Continue;
    }

    // Given the body as decoded, so a small compressed answer cannot grow past the bound.
    core::HttpSinkStep piece(std::string_view bytes) override
    {
        // Tested before the append, so the held body never exceeds the limit; a body of exactly
        // size_limit bytes is still accepted.
        if (body.size() + bytes.size() > size_limit) {
            stopped = "larger than " + std::to_string(size_limit) + " bytes, the limit for " + std::string(kind_name);
            return core::HttpSinkStep::Fail;
        }
        body.append(bytes);
        return core::HttpSinkStep::Continue;
    }

    // Called about once a second even while nothing arrives, so both time bounds are kept here.
    core::HttpSinkStep progress(std::uint64_t received) override
    {
        const auto now = Clock::now();
        // The overall limit comes first and counts from the start of the request, so a transfer
        // that moves fast enough to pass the stall check still ends here.
        if (now - started >= time_limit) {
            stopped = "not finished within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time_limit).count()) +
                " seconds, the limit for " + std::string(kind_name);
            return core::HttpSinkStep::Fail;
        }
        if (now - window_started < stall_time)
            return core::HttpSinkStep::Continue;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(stall_time).count();
        // The subtraction is unsigned: a count that fell below the window's start would wrap to a
        // huge number and look like progress, so it counts as zero.
        const std::uint64_t moved = received > window_bytes ? received - window_bytes : 0;
        // With the default 30 seconds and 1024 bytes a second, a window needs at least 30720
        // bytes. A stall time under one second would give zero seconds and a floor of nothing, so
        // at least one second is counted.
        if (moved < stall_floor * static_cast<std::uint64_t>(std::max<long long>(1, seconds))) {
            stopped = "less than " + std::to_string(stall_floor) + " bytes a second for " + std::to_string(seconds) +
                " seconds";
            return core::HttpSinkStep::Fail;
        }
        // The next window starts from here, so a fast beginning cannot make up for a later stall.
        window_started = now;
        window_bytes = received;
        return core::HttpSinkStep::Continue;
    }
};

HttpError transport_error(const std::string& address, std::string_view detail)
{
    return HttpError{HttpError::Kind::Transport, address, 0,
                     "error sending request for url (" + address + "): " + std::string(detail)};
}

}  // namespace

HttpError HttpError::bad_status(std::string url, long status)
{
    const std::string_view kind = status >= 500 ? "server error" : "client error";
    std::string code = std::to_string(status);
    if (const auto reason = http_reason_phrase(status); !reason.empty())
        code += " " + std::string(reason);
    // Built while url still holds its text, since the return below moves it away. A 503 reads
    // "HTTP status server error (503 Service Unavailable)" when the reason phrase is known;
    // without one only the number stands in the brackets.
    std::string message = "HTTP status " + std::string(kind) + " (" + code + ") for url (" + url + ")";
    return HttpError{Kind::Status, std::move(url), status, std::move(message)};
}

HttpError HttpError::decoding(std::string url, std::string_view detail)
{
    std::string message = "error decoding response body for url (" + url + "): " + std::string(detail);
    return HttpError{Kind::Decode, std::move(url), 0, std::move(message)};
}

HttpClient::HttpClient(HttpClientSettings settings)
    : settings_(settings), http_(std::make_unique<core::HttpClient>(/*keep_connections=*/true))
{
}

// Defined here because the header only forward-declares core::HttpClient, and unique_ptr needs the
// complete type to delete it.
HttpClient::~HttpClient() = default;

core::Result<HttpResponse, HttpError> HttpClient::get(std::string_view url, TransferKind kind) const
{
    const std::string address(url);
    const bool document = kind == TransferKind::Document;
    BoundedBody sink;
    sink.size_limit = document ? settings_.document_size_limit : settings_.download_size_limit;
    sink.kind_name = document ? "a registry document" : "a download";
    sink.started = Clock::now();
    sink.time_limit = document ? settings_.document_time_limit : settings_.download_time_limit;
    sink.stall_time = settings_.stall_timeout;
    sink.stall_floor = settings_.stall_floor_bytes_per_second;
    sink.window_started = sink.started;
    // No redirect policy: a redirect is the answer, so it comes from the address asked.
    core::HttpRequest request;
    request.connect_timeout = settings_.connect_timeout;
    request.accept_encoding = "gzip";
    const auto end = http_->get(address, request, sink);
    // The sink's own reasons are looked at before the core client's result, so the caller reads
    // which limit or encoding ended the transfer. An encoding refusal is a Decode error; the size
    // and time limits are Transport errors.
    if (sink.stopped_by_encoding)
        return std::unexpected(HttpError::decoding(address, sink.stopped));
    if (!sink.stopped.empty())
        return std::unexpected(transport_error(address, sink.stopped));
    if (!end)
        return std::unexpected(transport_error(address, end.error().detail));
    return HttpResponse{end->answer.status, std::move(sink.body)};
}

core::Result<std::string, HttpError> HttpClient::get_ok(std::string_view url, TransferKind kind) const
{
    auto response = TRY(get(url, kind));
    // Redirects are not followed, so a 302 arrives here as the final answer and is an error too.
    if (response.status < 200 || response.status > 299)
        return std::unexpected(HttpError::bad_status(std::string(url), response.status));
    return std::move(response.body);
}

}  // namespace talvaro::agent_installation
