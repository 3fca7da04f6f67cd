/*
 * Runs a GET as a loop of single libcurl requests, one for each address, until an answer has gone
 * to the sink or a failure ends it. Each pass has its own Hop, which the header, body and progress
 * callbacks fill while curl_easy_perform runs. A callback that ends a transfer first notes the
 * reason there, as curl reports a deliberate end as an error too. http_get therefore reads those
 * flags before curl's code. A redirect is held back from the sink until the caller's policy has
 * refused it.
 */
#include "application_update/detail/http_transfer.hpp"

#include "application_update/detail/url.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace talvaro::application_update::detail {
namespace {

using Clock = std::chrono::steady_clock;

// A redirect's body is kept only this far: it serves as the answer's body if the redirect is refused.
constexpr std::size_t kRedirectBodyLimit = 4096;

// curl's global state has to be set up before the first handle; call_once makes requests that
// start together on several threads wait until that is done.
void initialize_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// What the callbacks of one request share.
struct Hop {
    CURL* easy = nullptr;
    HttpSink* sink = nullptr;
    std::stop_token stop;
    std::chrono::milliseconds redirect_body_time{};

    // Set at the blank line that ends the headers of an answer with status 200 or above; interim
    // answers leave it false.
    bool headers_done = false;
    bool location_seen = false;
    bool redirect = false;  // the answer is a redirect that may be followed
    std::string redirect_body;
    HttpAnswer answer;
    // Set just before the sink's begin is called, so a failure inside begin is already reported as
    // answered.
    bool answered = false;
    // Set by on_header for a redirect and by the sink's begin for any other answer; on_progress
    // enforces it.
    std::optional<Clock::time_point> body_deadline;

    bool body_cut = false;  // ended on purpose before its end: by the sink, a limit or a deadline
    bool sink_failed = false;
    bool stopped = false;
};

HttpAnswer read_answer(CURL* easy)
{
    HttpAnswer answer;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
    // curl reports -1 for a length the server did not give; content_length then stays empty, which
    // keeps it apart from a real length of 0.
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        answer.content_length = static_cast<std::uint64_t>(length);
    char* url = nullptr;
    // The string belongs to the handle and goes with it, hence the copy.
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
        answer.url = url;
    return answer;
}

// Returns false when the sink wants nothing more.
bool begin_answer(Hop& hop, HttpAnswer answer)
{
    hop.answer = std::move(answer);
    hop.answered = true;
    switch (hop.sink->begin(hop.answer, hop.body_deadline)) {
    case SinkStep::Continue: return true;
    case SinkStep::Done: hop.body_cut = true; return false;
    case SinkStep::Fail: hop.sink_failed = true; return false;
    }
    // Reached only by a value outside the enumeration; it ends the transfer with no flag set,
    // which http_get reports as a Transport failure.
    return false;
}

// Only the line is lowered, so the prefix must be given in lower case.
bool starts_with_caseless(std::string_view line, std::string_view prefix) noexcept
{
    if (line.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i])
            return false;
    return true;
}

// curl hands over one header line at a time, line end included and without a terminating null. Any
// return value other than the size given makes it end the transfer with CURLE_WRITE_ERROR.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* context)
{
    auto& hop = *static_cast<Hop*>(context);
    const std::string_view line(data, size * count);
    if (line != "\r\n" && line != "\n") {
        if (starts_with_caseless(line, "location:"))
            hop.location_seen = true;
        else if (starts_with_caseless(line, "http/"))
            hop.location_seen = false;  // a new answer's headers begin
        return size * count;
    }
    long status = 0;
    curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &status);
    // The blank line after a 103, for example, ends up here; the next "HTTP/" line then clears
    // location_seen, so a Location is not carried over to the real answer.
    if (status < 200)
        return size * count;  // an interim answer: the real one follows
    hop.headers_done = true;
    // curl resolves the target only once the transfer is over; until then it is enough to know one will come.
    if (status >= 300 && status <= 399 && hop.location_seen) {
        // The sink is not told yet, since whether the redirect is followed is decided after the
        // transfer. A 304 without Location does not come here and goes to the sink like a 200.
        hop.redirect = true;
        hop.body_deadline = Clock::now() + hop.redirect_body_time;
        return size * count;
    }
    return begin_answer(hop, read_answer(hop.easy)) ? size * count : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* context)
{
    auto& hop = *static_cast<Hop*>(context);
    const std::string_view bytes(data, size * count);
    if (hop.redirect) {
        // The size is below the limit on entry, because reaching it ends the transfer, so the
        // subtraction cannot wrap. With 4,000 bytes kept, a piece of 200 adds 96 and the body
        // counts as cut; so does a body of exactly 4,096 bytes.
        hop.redirect_body.append(bytes.substr(0, kRedirectBodyLimit - hop.redirect_body.size()));
        if (hop.redirect_body.size() < kRedirectBodyLimit)
            return bytes.size();
        hop.body_cut = true;
        return 0;
    }
    if (!hop.answered)
        return 0;
    switch (hop.sink->piece(bytes)) {
    case SinkStep::Continue: return bytes.size();
    case SinkStep::Done: hop.body_cut = true; return 0;
    case SinkStep::Fail: hop.sink_failed = true; return 0;
    }
    return 0;
}

// curl calls this also while no data arrives, so a stop request or a deadline ends a stalled
// transfer too. A non-zero return gives CURLE_ABORTED_BY_CALLBACK. The stop is looked at first and
// wins when both apply.
int on_progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& hop = *static_cast<Hop*>(context);
    if (hop.stop.stop_requested()) {
        hop.stopped = true;
        return 1;
    }
    if (hop.body_deadline && Clock::now() >= *hop.body_deadline) {
        hop.body_cut = true;
        return 1;
    }
    return 0;
}

// Names under ".invalid" never resolve; asking a name server about them would still reach it.
bool in_reserved_invalid_domain(std::string_view address)
{
    const auto parsed = parse_absolute_url(address);
    if (!parsed)
        return false;
    std::string_view host = parsed->host;
    // A final dot marks the same name as fully qualified: "a.invalid." is treated as "a.invalid".
    // The suffix compared below starts with a dot, so "notinvalid" does not match.
    if (host.ends_with('.'))
        host.remove_suffix(1);
    return host == "invalid" || host.ends_with(".invalid");
}

TransferFailure failure_of(CURLcode code) noexcept
{
    // curl uses one code for the connect, total and low-speed limits, so all three come out as
    // Timeout.
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return TransferFailure::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return TransferFailure::Connection;
    default: return TransferFailure::Transport;
    }
}

}  // namespace

// Blocks until the exchange is over; the sink and `follow` are called on the calling thread. Both
// overall deadline and header list are made once, before the loop, and serve every request in it.
core::Result<TransferEnd, TransferError> http_get(std::string_view url, const std::vector<std::string>& headers,
                                                  const HttpTransferSettings& settings,
                                                  const std::function<bool(std::string_view)>& follow, HttpSink& sink,
                                                  std::stop_token stop)
{
    initialize_curl_once();
    // time_point::max() when the request has no overall bound.
    const auto deadline = settings.total_timeout ? Clock::now() + *settings.total_timeout : Clock::time_point::max();
    std::unique_ptr<curl_slist, ListDeleter> header_list;
    for (const auto& header : headers) {
        curl_slist* longer = curl_slist_append(header_list.get(), header.c_str());
        if (!longer)
            return std::unexpected(TransferError{TransferFailure::Transport, false});
        // curl_slist_append returns the head of the list, which is the old pointer except for the
        // first header. Without the release, reset would free the list it is about to hold. On
        // failure the old list is still owned and gets freed.
        header_list.release();
        header_list.reset(longer);
    }
    const std::string ca_file = settings.ca_file ? settings.ca_file->string() : std::string();

    std::string address(url);
    for (int redirects = 0;; ++redirects) {
        // Checked on each pass, so a redirect into that domain ends here as well.
        if (in_reserved_invalid_domain(address))
            return std::unexpected(TransferError{TransferFailure::Connection, false});
        std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
        if (!handle)
            return std::unexpected(TransferError{TransferFailure::Transport, false});
        CURL* easy = handle.get();
        Hop hop;
        hop.easy = easy;
        hop.sink = &sink;
        hop.stop = stop;
        hop.redirect_body_time = settings.redirect_body_time;

        curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed here, one request each, so that every target passes the policy.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
        if (deadline != Clock::time_point::max()) {
            // The time left shrinks with each redirect: of 30 s in total, a first request of 12 s
            // leaves 18 s. Rounding up turns 0.4 ms into 1, since curl takes a time-out of 0 as
            // none at all.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return std::unexpected(TransferError{TransferFailure::Timeout, false});
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        }
        if (settings.low_speed_limit) {
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, *settings.low_speed_limit);
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.low_speed_time.count()));
        }
        if (!ca_file.empty())
            curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
        // curl keeps the pointer and does not copy the list, so the list has to outlive the
        // handle.
        if (header_list)
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.get());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
        // Progress calls are off by default; without this neither the stop token nor a body
        // deadline would be noticed.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &hop);

        const CURLcode code = curl_easy_perform(easy);
        // These two flags come first: the codes they cause would otherwise be reported as
        // Transport.
        if (hop.stopped)
            return std::unexpected(TransferError{TransferFailure::Stopped, hop.answered});
        if (hop.sink_failed)
            return std::unexpected(TransferError{TransferFailure::SinkFailed, hop.answered});
        const bool ended_on_purpose = hop.body_cut && (code == CURLE_WRITE_ERROR || code == CURLE_ABORTED_BY_CALLBACK);
        // A redirect whose headers arrived counts even if its body did not, which nobody needs.
        const bool redirect_received = hop.redirect && hop.headers_done;
        if (code != CURLE_OK && !ended_on_purpose && !redirect_received)
            return std::unexpected(TransferError{failure_of(code), hop.answered});

        if (!hop.redirect) {
            if (!hop.answered)  // an answer without headers' end cannot happen; refuse it plainly
                return std::unexpected(TransferError{TransferFailure::Transport, false});
            // A sink that answers Done gets a success here, with body_complete false.
            return TransferEnd{std::move(hop.answer), !hop.body_cut};
        }
        char* target = nullptr;
        // curl has resolved a relative Location against the current address. The policy is asked
        // before the count is checked, so a refused redirect is still an answer when no more may
        // be followed.
        if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target && follow(target)) {
            // `redirects` counts those already followed: with a maximum of 10, up to 11 requests
            // are made and the eleventh accepted redirect is a failure.
            if (redirects >= settings.max_redirects)
                return std::unexpected(TransferError{TransferFailure::Transport, false});
            // Copied now, as the target belongs to the handle that this pass destroys.
            address = target;
            continue;
        }
        // A refused redirect is the answer, with what was kept of its body.
        hop.body_deadline.reset();
        // An error after the redirect's headers, such as a time-out in its body, did not fail the
        // request above but leaves the body incomplete.
        hop.body_cut = hop.body_cut || code != CURLE_OK;
        const bool complete = !hop.body_cut;
        if (!begin_answer(hop, read_answer(easy)))
            return hop.sink_failed
                ? std::unexpected(TransferError{TransferFailure::SinkFailed, true})
                : core::Result<TransferEnd, TransferError>(TransferEnd{std::move(hop.answer), false});
        if (!hop.redirect_body.empty()) {
            // The kept body is one piece of at most 4,096 bytes, so Done and Continue end alike.
            const auto step = sink.piece(hop.redirect_body);
            if (step == SinkStep::Fail)
                return std::unexpected(TransferError{TransferFailure::SinkFailed, true});
        }
        return TransferEnd{std::move(hop.answer), complete};
    }
}

}  // namespace talvaro::application_update::detail
