// http.h: blocking HTTP requests over libcurl, shared by the Spotify and TIDAL clients.
// One Client keeps a pool of curl easy handles, so connections stay open and are reused by later
// requests from any thread; TLS certificate and host verification are always on.
// A transport failure (no answer) is kept apart from the HTTP status; raise_for_outcome() is the one
// place that turns an Outcome into RequestError. Failure texts never hold a query string, a token, a
// secret or an authorisation code: they name the method and the address without its query.
// Threads: a Client may be used from any number of threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace listferry::http {

inline constexpr std::chrono::seconds CONNECT_TIMEOUT{10};
inline constexpr std::chrono::seconds REQUEST_TIMEOUT{60};
// The largest answer body taken, counted after decoding (gzip and the like): the largest real answer
// (a page of 100 full track records) takes a few hundred kilobytes.
inline constexpr std::size_t MAX_ANSWER_SIZE = std::size_t{32} << 20;
// An answer that arrives slower than `bytes_per_second` on average over `window` is given up as
// timed out, so that a server sending a byte now and then cannot hold a request until
// REQUEST_TIMEOUT. The wait for the first byte counts too.
struct LowSpeedLimit {
    long bytes_per_second = 0;
    std::chrono::seconds window{0};
};
inline constexpr LowSpeedLimit LOW_SPEED_LIMIT{1000, std::chrono::seconds(20)};
inline constexpr const char* USER_AGENT = "ListferrySync/0.1.0";

// Header fields in the order sent or received; names compare without regard to case.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first field named `name` (any case), or nothing.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

struct Response {
    long status = 0;
    Headers headers;
    std::string body;

    [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
        return find_header(headers, name);
    }
};

// Why no answer came. `none` means the server answered (whatever the status). `too_large`: the
// answer grew past its cap and was dropped; `refused`: the request was not sent, because a header
// field holds a control character (a line break would start a header line of its own).
enum class TransportError { none, dns, connect, timeout, reset, tls, other, too_large, refused };

const char* describe(TransportError error);

// Whether sending a request of `method` twice has the effect of sending it once (GET, HEAD,
// OPTIONS). Client::perform sends any other method at most once.
bool is_idempotent(std::string_view method);

struct Request {
    std::string method = "GET";
    std::string url;  // absolute, query included
    Headers headers;
    std::string body;
    // Whole-request time-out; REQUEST_TIMEOUT when not given.
    std::optional<std::chrono::milliseconds> timeout;
    // The largest decoded answer body taken; a larger one fails with TransportError::too_large.
    std::size_t max_answer_size = MAX_ANSWER_SIZE;
    LowSpeedLimit low_speed = LOW_SPEED_LIMIT;
};

struct Outcome {
    TransportError error = TransportError::none;
    std::string error_text;  // curl's description when error != none
    Response response;       // meaningful when error == none
};

// No answer, or an answer that the caller counts as a failure. The service clients' failures derive
// from it (TIDAL's RequestFailed and TooManyRequests, Spotify's ApiError), so that whether a failure
// may pass with time is decided here alone.
struct RequestError : std::runtime_error {
    // Whether the service said to slow down in an answer whose status does not say so itself.
    enum class Throttled : bool { no, yes };

    RequestError(const std::string& what, TransportError transport_error, std::optional<Response> answer,
                 Throttled said_throttled = Throttled::no)
        : std::runtime_error(what),
          transport(transport_error),
          response(std::move(answer)),
          throttled(said_throttled) {}

    TransportError transport;
    std::optional<Response> response;  // present when the server did answer
    Throttled throttled;
    bool incomplete = false;  // a success answer without a part the service always sends

    // True for failures that a later attempt may cure: no answer because of a network fault (DNS,
    // connect, time-out, reset), an answer with status 429 or 5xx, one that said to slow down, or
    // an incomplete one. An answer past its size cap and a request refused before sending are not.
    [[nodiscard]] bool is_transient() const;
};

// A success answer that lacks a part the service always sends in it: broken on the service's side
// or on the way, so a later attempt may cure it.
struct IncompleteAnswer : RequestError {
    IncompleteAnswer(const std::string& what, Response answer)
        : RequestError(what, TransportError::none, std::move(answer)) {
        incomplete = true;
    }
};

// Starts libcurl once per process; further calls do nothing. Called by every program's start-up;
// Client's constructor calls it too.
void global_init();

class Client {
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends `request` and waits for the whole answer. Never throws for network faults: they come back
    // in Outcome::error. A request that is not idempotent goes on a new connection and is never sent
    // again by the transport. A header field whose name or value holds a control character (any
    // byte below 0x20 but the tab, or 0x7F) is not sent: the outcome says TransportError::refused.
    // When this thread's stop (tasks/stop.h) is asked before or during the transfer, it is given
    // up and tasks::StopRequested is thrown; otherwise throws std::bad_alloc only.
    Outcome perform(const Request& request);

    // Easy handles created so far (each may hold open connections).
    [[nodiscard]] std::size_t handles_created() const;

private:
    struct Pool;
    // Constant after construction.
    const std::unique_ptr<Pool> pool_;
};

// The process-wide client used by the service clients.
Client& default_client();

// Sends `request` and throws RequestError when no answer came or the status is not 2xx.
Response send(Client& client, const Request& request);

// Throws RequestError when `outcome` has no answer or a status outside 200-299.
void raise_for_outcome(const Request& request, const Outcome& outcome);

// The value of the environment variable `name` (a base address or a client setting), or `fallback`
// when it is unset or empty.
std::string environment_setting(const char* name, const std::string& fallback);

// `url` without trailing slashes.
std::string strip_trailing_slash(std::string url);

// `url` without its query and fragment (for messages).
std::string redact_url(std::string_view url);

// Percent-encoding of everything but the unreserved characters (RFC 3986).
std::string url_encode(std::string_view text);
std::string url_decode(std::string_view text);

// "a=1&b=2" from pairs, each part percent-encoded.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// The fields of a query or form body, decoded ('+' reads as a blank).
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

}  // namespace listferry::http
