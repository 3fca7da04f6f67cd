/*
 * Streams the answer to one GET into a caller's sink, walking redirects itself as a chain of
 * separate curl transfers. Each turn of the loop in get takes a handle from the pool, sets it up
 * with configure, runs it with perform and lets follow choose between the end of the transfer and
 * the next address. A Hop carries the state of one such transfer: the curl callbacks write its
 * flags while perform runs, and the steps after it read them to tell a deliberate stop from a
 * failure. Answers reach the sink from within the callbacks, but a redirect is held back until the
 * policy has judged its target.
 */
#include "core/http_client.hpp"

#include <curl/curl.h>

#include <cctype>
#include <mutex>
#include <variant>

namespace talvaro::core {
namespace {

using Clock = std::chrono::steady_clock;

// Clients may be built on several threads at once; call_once lets one of them run the global
// set-up while the others wait for it to finish.
void initialize_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct ListDeleter {
    // Frees the whole chain, so a HeaderList must hold the first node and no other pointer may own
    // a later one.
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// What the callbacks of one request share.
struct Hop {
    // The handle, the sink and the request are borrowed from get, which keeps them alive for as
    // long as the hop.
    CURL* easy = nullptr;
    HttpSink* sink = nullptr;
    std::stop_token stop;
    const HttpRequest* request = nullptr;

    bool headers_done = false;
    // Belongs to the header block being read; on_header clears it at each status line, so that a
    // Location in an interim answer is not credited to the real one.
    bool location_seen = false;
    bool redirect = false;  // the answer is a redirect that may be followed
    std::string redirect_body;
    HttpAnswer answer;
    bool answered = false;
    // Set by the sink's begin for an answer, or by on_header for a redirect; on_progress is what
    // enforces it.
    std::optional<Clock::time_point> body_deadline;

    bool body_cut = false;  // ended on purpose before its end: by the sink, a limit or a deadline
    bool sink_failed = false;
    bool stopped = false;
    // Kept after perform returns, because answer_with_redirect needs it to tell whether the
    // redirect's body came whole.
    CURLcode code = CURLE_OK;
    char error_text[CURL_ERROR_SIZE] = {};
};

HttpTransferError failure(HttpFailure kind, bool answered, std::string detail = {})
{
    return HttpTransferError{kind, answered, std::move(detail)};
}

// The url text belongs to the handle, so it is copied into the answer here.
HttpAnswer read_answer(CURL* easy)
{
    HttpAnswer answer;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
    // curl reports -1 for an unknown length, which leaves content_length empty; a declared length
    // of 0 is kept as a real value.
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        answer.content_length = static_cast<std::uint64_t>(length);
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
        answer.url = url;
    return answer;
}

// Returns false when the sink wants nothing more.
bool begin_answer(Hop& hop, HttpAnswer answer)
{
    hop.answer = std::move(answer);
    // Set before the sink is called, so that an error from begin itself is already reported as
    // answered.
    hop.answered = true;
    switch (hop.sink->begin(hop.answer, hop.body_deadline)) {
    case HttpSinkStep::Continue: return true;
    case HttpSinkStep::Done: hop.body_cut = true; return false;
    case HttpSinkStep::Fail: hop.sink_failed = true; return false;
    }
    return false;
}

// Only the line is lowered, so the prefix must be given in lower case: "Location: /a" matches
// "location:", but nothing would match "Location:". The cast matters because tolower is undefined
// for negative char values.
bool starts_with_caseless(std::string_view line, std::string_view prefix) noexcept
{
    if (line.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i])
            return false;
    return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* context)
{
    auto& hop = *static_cast<Hop*>(context);
    const std::string_view line(data, size * count);
    if (hop.sink->header(line) != HttpSinkStep::Continue) {
        hop.sink_failed = true;
        return 0;  // any count but the one given ends the transfer
    }
    // The empty line closes a header block, and all decisions wait for it; before that, the lines
    // only update location_seen.
    if (line != "\r\n" && line != "\n") {
        if (starts_with_caseless(line, "location:"))
            hop.location_seen = true;
        else if (starts_with_caseless(line, "http/"))
            hop.location_seen = false;  // a new answer's headers begin
        return size * count;
    }
    long status = 0;
    curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200)
        return size * count;  // an interim answer: the real one follows
    hop.headers_done = true;
    // curl resolves the target only once the transfer is over; until then it is enough to know one will come.
    if (hop.request->follow && status >= 300 && status <= 399 && hop.location_seen) {
        hop.redirect = true;
        // The sink's begin is not called yet. The body is read for a bounded time because it will
        // be needed if the policy refuses the target.
        hop.body_deadline = Clock::now() + hop.request->redirect_body_time;
        return size * count;
    }
    return begin_answer(hop, read_answer(hop.easy)) ? size * count : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* context)
{
    auto& hop = *static_cast<Hop*>(context);
    const std::string_view bytes(data, size * count);
    if (hop.redirect) {
        const std::size_t limit = hop.request->redirect_body_limit;
        // Keeps no more than the limit, and the min stops the unsigned subtraction from wrapping.
        // With a limit of 4096 and 4000 bytes held, a piece of 500 gives 96 bytes; the limit is
        // then reached and the transfer is cut.
        hop.redirect_body.append(bytes.substr(0, limit - std::min(limit, hop.redirect_body.size())));
        if (hop.redirect_body.size() < limit)
            return bytes.size();
        hop.body_cut = true;
        return 0;
    }
    // Body bytes may not reach a sink whose begin has not run. No flag is set, so perform reports
    // the resulting write error as a failed exchange.
    if (!hop.answered)
        return 0;
    switch (hop.sink->piece(bytes)) {
    case HttpSinkStep::Continue: return bytes.size();
    case HttpSinkStep::Done: hop.body_cut = true; return 0;
    case HttpSinkStep::Fail: hop.sink_failed = true; return 0;
    }
    return 0;
}

// Called about once a second even while nothing arrives.
int on_progress(void* context, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto& hop = *static_cast<Hop*>(context);
    // A stop request is looked at before the deadline and the sink, so it wins when several apply.
    // Any nonzero return makes curl end with CURLE_ABORTED_BY_CALLBACK.
    if (hop.stop.stop_requested()) {
        hop.stopped = true;
        return 1;
    }
    // As the deadline is checked only here, a silent connection may overrun it by about a second.
    if (hop.body_deadline && Clock::now() >= *hop.body_deadline) {
        hop.body_cut = true;
        return 1;
    }
    if (hop.sink->progress(static_cast<std::uint64_t>(std::max<curl_off_t>(0, received))) != HttpSinkStep::Continue) {
        hop.sink_failed = true;
        return 1;
    }
    return 0;
}

// curl uses the one time-out code for a slow connect, the overall limit and the low-speed rule, so
// all three become Timeout.
HttpFailure failure_of(CURLcode code) noexcept
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return HttpFailure::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpFailure::Connection;
    default: return HttpFailure::Transport;
    }
}

Result<HeaderList, HttpTransferError> header_list(const std::vector<std::string>& headers)
{
    HeaderList list;
    for (const auto& header : headers) {
        // On failure curl leaves the old list as it was, and `list` still frees it on the way out.
        curl_slist* longer = curl_slist_append(list.get(), header.c_str());
        if (!longer)
            return std::unexpected(failure(HttpFailure::Transport, false, "out of memory"));
        // After the first header curl returns the same first node again, so a reset without this
        // release would free the very list being kept.
        list.release();  // `longer` now owns the nodes
        list.reset(longer);
    }
    return list;
}

// Sets one request's options; time_point::max() for `deadline` when the request has no overall bound.
Result<void, HttpTransferError> configure(Hop& hop, const std::string& address, curl_slist* headers,
                                          Clock::time_point deadline)
{
    CURL* easy = hop.easy;
    const HttpRequest& request = *hop.request;
    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, one request each, so that every target passes the policy.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its time-outs, which would not suit a process with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (deadline != Clock::time_point::max()) {
        // Each request gets what is left of the total: if 3 s of 10 s are spent, this one gets
        // 7000 ms. Rounding up turns 0.4 ms into 1, since curl takes 0 to mean no limit at all.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::unexpected(failure(HttpFailure::Timeout, false));
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    if (request.low_speed_limit) {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, *request.low_speed_limit);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
    }
    if (request.ca_file)
        curl_easy_setopt(easy, CURLOPT_CAINFO, request.ca_file->c_str());
    if (!request.accept_encoding.empty())
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, request.accept_encoding.c_str());
    // curl keeps this pointer and does not copy the list, so the caller must hold the list until
    // the transfer is over.
    if (headers)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
    // curl calls the progress function only with this switched off; without it neither stop
    // requests nor body deadlines would be noticed.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &hop);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, hop.error_text);
    return {};
}

// Runs one request; an error unless it brought an answer or a redirect.
Result<void, HttpTransferError> perform(Hop& hop)
{
    hop.code = curl_easy_perform(hop.easy);
    curl_easy_setopt(hop.easy, CURLOPT_ERRORBUFFER, nullptr);  // the buffer ends with the hop
    // The flags come before the curl code: a callback that ends the transfer leaves only a general
    // write or abort error, which would otherwise be taken for a transport failure.
    if (hop.stopped)
        return std::unexpected(failure(HttpFailure::Stopped, hop.answered));
    if (hop.sink_failed)
        return std::unexpected(failure(HttpFailure::SinkFailed, hop.answered));
    const bool ended_on_purpose =
        hop.body_cut && (hop.code == CURLE_WRITE_ERROR || hop.code == CURLE_ABORTED_BY_CALLBACK);
    // A redirect whose headers arrived counts even if its body did not, which nobody needs.
    const bool redirect_received = hop.redirect && hop.headers_done;
    if (hop.code != CURLE_OK && !ended_on_purpose && !redirect_received) {
        // The buffer holds the more exact account when curl wrote one; the general text for the
        // code stands in when it is empty.
        std::string detail = hop.error_text[0] != '\0' ? hop.error_text : curl_easy_strerror(hop.code);
        return std::unexpected(failure(failure_of(hop.code), hop.answered, std::move(detail)));
    }
    if (!hop.redirect && !hop.answered)  // an answer without headers' end cannot happen; refuse it plainly
        return std::unexpected(failure(HttpFailure::Transport, false));
    return {};
}

// A refused redirect is the answer, with what was kept of its body.
Result<HttpTransferEnd, HttpTransferError> answer_with_redirect(Hop& hop)
{
    // This deadline bounded the reading of the redirect's body; the sink's begin must start with
    // none set.
    hop.body_deadline.reset();
    hop.body_cut = hop.body_cut || hop.code != CURLE_OK;
    // Taken before begin_answer, which sets body_cut itself when the sink answers Done.
    const bool complete = !hop.body_cut;
    if (!begin_answer(hop, read_answer(hop.easy))) {
        if (hop.sink_failed)
            return std::unexpected(failure(HttpFailure::SinkFailed, true));
        return HttpTransferEnd{std::move(hop.answer), false};
    }
    if (!hop.redirect_body.empty() && hop.sink->piece(hop.redirect_body) == HttpSinkStep::Fail)
        return std::unexpected(failure(HttpFailure::SinkFailed, true));
    return HttpTransferEnd{std::move(hop.answer), complete};
}

// Where a request that went well leads: the end of the transfer, or the next address to ask.
Result<std::variant<HttpTransferEnd, std::string>, HttpTransferError> follow(Hop& hop, int redirects)
{
    if (!hop.redirect)
        return HttpTransferEnd{std::move(hop.answer), !hop.body_cut};
    char* target = nullptr;
    // The policy is asked before the count is checked, so a refused target is still handed over as
    // the answer at the limit. A redirect whose target curl cannot give is treated like a refused
    // one.
    if (curl_easy_getinfo(hop.easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target &&
        hop.request->follow(target)) {
        // `redirects` counts those already followed: with a maximum of 10, values 0 to 9 go on and
        // the eleventh redirect is an error.
        if (redirects >= hop.request->max_redirects)
            return std::unexpected(failure(HttpFailure::Transport, false));
        // Copied because the text belongs to the handle, which does not outlive this turn of the
        // loop in get.
        return std::string(target);
    }
    return TRY(answer_with_redirect(hop));
}

}  // namespace

// Outside the unnamed namespace: the pool (a member type of the public class) holds these.
struct EasyHandleDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};

using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

// Handles at rest between requests. One in use is owned by its get call alone, so no two threads
// share a handle; the mutex guards just the idle list.
struct HttpClient::HandlePool {
    // Written once in the client's constructor and only read afterwards, which is why give_back
    // reads it without the lock.
    bool keep = false;
    std::mutex mutex;
    std::vector<EasyHandle> idle;

    EasyHandle take()
    {
        {
            const std::lock_guard lock(mutex);
            if (!idle.empty()) {
                EasyHandle handle = std::move(idle.back());
                idle.pop_back();
                // Drops the last request's options, whose pointers lead to a hop and a header list
                // that are gone, but keeps the open connections and the DNS cache.
                curl_easy_reset(handle.get());
                return handle;
            }
        }
        return EasyHandle(curl_easy_init());
    }

    void give_back(EasyHandle handle)
    {
        // The handle is then destroyed with the parameter, and its connections close with it.
        if (!keep)
            return;
        const std::lock_guard lock(mutex);
        idle.push_back(std::move(handle));
    }
};

HttpClient::HttpClient(bool keep_connections) : pool_(std::make_unique<HandlePool>())
{
    pool_->keep = keep_connections;
    // Done here so that it comes before the first handle that get can ask for.
    initialize_curl_once();
}

// Defined here and not in the header, because unique_ptr can delete HandlePool only where that
// type is complete.
HttpClient::~HttpClient() = default;

Result<HttpTransferEnd, HttpTransferError> HttpClient::get(std::string_view url, const HttpRequest& request,
                                                           HttpSink& sink, std::stop_token stop) const
{
    // Fixed once before the loop, so that a chain of redirects shares one total and does not start
    // it afresh at each address.
    const auto deadline = request.total_timeout ? Clock::now() + *request.total_timeout : Clock::time_point::max();
    const HeaderList headers = TRY(header_list(request.headers));
    std::string address(url);
    for (int redirects = 0;; ++redirects) {
        // Asked for each address in turn, redirect targets included, before a handle is taken.
        if (request.unreachable && request.unreachable(address))
            return std::unexpected(failure(HttpFailure::Connection, false));
        EasyHandle handle = pool_->take();
        if (!handle)
            return std::unexpected(failure(HttpFailure::Transport, false, "out of memory"));
        // A fresh one per turn, so that no flag, kept body or deadline of a redirect leaks into
        // the next request.
        Hop hop;
        hop.easy = handle.get();
        hop.sink = &sink;
        hop.stop = stop;
        hop.request = &request;
        TRY(configure(hop, address, headers.get(), deadline));
        TRY(perform(hop));
        auto next = TRY(follow(hop, redirects));
        if (auto* end = std::get_if<HttpTransferEnd>(&next)) {
            // Reached only when the chain has its final answer, whether or not the body was read
            // to its end.
            pool_->give_back(std::move(handle));
            return std::move(*end);
        }
        address = std::get<std::string>(std::move(next));
    }
}

}  // namespace talvaro::core
