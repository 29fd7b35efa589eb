// failures.h: the failures of our TIDAL client, TIDAL's sub-status codes, and the one function that
// reads a failure answer of either TIDAL host (API or login) and says what it means.
// Failures: TooManyRequests (429, and a search answered 400 "countryCode parameter missing", which
// is how throttling sometimes shows), RequestFailed for other failure answers of the API,
// http::RequestError when no answer came or the login host failed for a while, LoginError for
// logins that end without tokens.
// Threads: plain functions and values; any thread.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "engine/ports/tidal_failure.h"
#include "platform/http/http.h"

namespace listferry::tidal {

// TIDAL's sub-status codes: "subStatus" in the API's error bodies, "sub_status" in the login host's.
namespace sub_status {
inline constexpr int PAGE_TOO_LARGE = 1001;     // 400: a page above the endpoint's largest, named as [n]
inline constexpr int INVALID_PARAMETER = 1002;  // 400: a parameter missing or malformed
inline constexpr int UNKNOWN_CLIENT = 1005;     // 401: the client id is revoked or unknown
inline constexpr int NOT_FOUND = 2001;          // 404: no such track, album, playlist or user
inline constexpr int STALE_TAG = 7002;          // 412: the If-None-Match tag is not the current one
inline constexpr int TOKEN_EXPIRED = 11003;     // 401 (or 400 on refresh): the token has expired
}  // namespace sub_status

// The user message of a search that TIDAL throttles by answering 400 instead of 429.
inline constexpr const char* THROTTLED_SEARCH_MESSAGE = "countryCode parameter missing";

// The text of a failure caused by a client id that TIDAL no longer accepts.
inline constexpr const char* REVOKED_CLIENT_MESSAGE =
    "TIDAL no longer accepts this program's client id; the TIDAL client id setting "
    "(LISTFERRY_TIDAL_CLIENT_ID and LISTFERRY_TIDAL_CLIENT_SECRET) needs a new value";

// An answer of the API with a failure status (other than throttling).
// A 401 of a known client id is a refused login: the user must connect again.
struct RequestFailed : http::RequestError, TidalFailureMeaning {
    RequestFailed(const std::string& what, http::Response answer, int sub, std::string text)
        : http::RequestError(what, http::TransportError::none, std::move(answer)),
          sub_status(sub),
          user_message(std::move(text)) {}
    [[nodiscard]] bool login_refused() const noexcept override {
        return response && response->status == 401 && sub_status != sub_status::UNKNOWN_CLIENT;
    }
    int sub_status;            // subStatus / sub_status, 0 when absent
    std::string user_message;  // userMessage / error_description
};

// The service is throttling: wait and repeat. Transient whatever the answer's status.
struct TooManyRequests : http::RequestError {
    TooManyRequests(const std::string& what, http::TransportError transport_error,
                    std::optional<http::Response> answer)
        : http::RequestError(what, transport_error, std::move(answer), Throttled::yes) {}
};

// A login that did not give tokens: expired, denied, a revoked client id.
struct LoginError : std::runtime_error, TidalFailureMeaning {
    using std::runtime_error::runtime_error;
    [[nodiscard]] bool login_refused() const noexcept override { return true; }
};

// A device login given up because the user asked to stop waiting for it.
struct LoginCancelled : LoginError {
    LoginCancelled() : LoginError("the TIDAL login was cancelled") {}
    // Cancelled by the user, not refused.
    [[nodiscard]] bool login_refused() const noexcept override { return false; }
};

// The error fields of either host's error body (camelCase or snake_case); empty when not JSON.
struct ErrorBody {
    int sub_status = 0;
    std::string error;    // the login host's "error" ("authorization_pending", "invalid_client", ...)
    std::string message;  // userMessage / error_description
};

// The error fields of `body`; all empty when it is not a JSON object.
ErrorBody read_error_body(const std::string& body);

// The exchange that a failure answer belongs to.
enum class Exchange {
    api,                 // an API request
    search,              // an API search (a 400 may be throttling)
    device_login_start,  // asking the login host for a device code
    device_login_poll,   // polling the login host for a device login's tokens
    refresh,             // refreshing the access token
};

// What a failure answer (a status outside 200-299) means.
struct FailureAnswer {
    ErrorBody error;
    // The failure to raise when the exchange ends here. Empty for a refused refresh (the stored
    // login is no longer valid) and for a device login that is still pending.
    std::exception_ptr failure;
    bool refresh_and_repeat = false;  // API 401 of a known client: a refreshed token may cure it
    bool throttled = false;           // API: the service asks to slow down (TooManyRequests)
    bool poll_again = false;          // device login: pending, throttled, or the host failed
    bool slow_down = false;           // device login: poll less often from now on
};

// Reads `answer` of `exchange`; `where` names the request ("GET https://.../search") in messages.
// REQUIRES: `answer` is not the exchange's success (2xx for the API, 200 for the login host).
FailureAnswer read_failure_answer(Exchange exchange, const std::string& where, const http::Response& answer);

}  // namespace listferry::tidal
