/*
 * Turns a failure answer into a FailureAnswer: the body's error fields are read first, then the
 * kind of exchange picks the rules that weigh them against the status. Failures are built as
 * exception_ptr values and not thrown here, so the caller can still refresh, wait or poll again
 * before raising one. Nothing is kept between calls.
 */
#include "platform/tidal/failures.h"

#include <nlohmann/json.hpp>

#include "platform/tidal/parsers.h"

namespace listferry::tidal {

namespace {

FailureAnswer read_api_answer(Exchange exchange, const std::string& where, const http::Response& answer,
                              FailureAnswer out) {
    const ErrorBody& error = out.error;
    if (answer.status == 401) {
        // Tested before the refresh flag is set: a new token would not help a client id that is
        // itself refused, so this 401 ends the exchange at once.
        if (error.sub_status == sub_status::UNKNOWN_CLIENT || error.error == "invalid_client") {
            out.failure = std::make_exception_ptr(
                RequestFailed(REVOKED_CLIENT_MESSAGE, answer, error.sub_status, error.message));
            return out;
        }
        out.refresh_and_repeat = true;  // and when that cannot be done, the plain failure below
    }
    // The 400 counts as throttling only for a search whose message contains the known text; the
    // same answer to Exchange::api becomes a plain RequestFailed.
    out.throttled =
        answer.status == 429 || (answer.status == 400 && exchange == Exchange::search &&
                                 error.message.find(THROTTLED_SEARCH_MESSAGE) != std::string::npos);
    if (answer.status == 429) {
        out.failure = std::make_exception_ptr(
            TooManyRequests(where + ": HTTP 429 (too many requests)", http::TransportError::none, answer));
    } else if (out.throttled) {
        out.failure = std::make_exception_ptr(
            TooManyRequests(where + ": HTTP 400 countryCode parameter missing (throttled)",
                            http::TransportError::none, answer));
    } else {
        out.failure =
            std::make_exception_ptr(RequestFailed(where + ": HTTP " + std::to_string(answer.status) +
                                                      (error.message.empty() ? "" : " - " + error.message),
                                                  answer, error.sub_status, error.message));
    }
    return out;
}

FailureAnswer read_poll_answer(const http::Response& answer, FailureAnswer out) {
    const ErrorBody& error = out.error;
    // The answers that end the login come first, so an "expired_token" body ends it even under a
    // 5xx status, which would otherwise mean another poll.
    if (answer.status == 401 || error.error == "invalid_client") {
        out.failure = std::make_exception_ptr(LoginError(REVOKED_CLIENT_MESSAGE));
    } else if (error.error == "expired_token") {
        out.failure = std::make_exception_ptr(LoginError("the TIDAL login expired before it was confirmed"));
    } else if (error.error == "access_denied") {
        out.failure = std::make_exception_ptr(LoginError("the TIDAL login was refused"));
    } else {
        // slow_down implies poll_again. For example, a 503 without a JSON body polls again at the
        // same pace, "slow_down" polls again more slowly, and a 400 with an unlisted error ends
        // with the LoginError below.
        out.slow_down = error.error == "slow_down";
        out.poll_again = error.error == "authorization_pending" || out.slow_down || answer.status == 429 ||
                         answer.status >= 500;
        if (!out.poll_again)
            out.failure = std::make_exception_ptr(
                LoginError("TIDAL refused the device login (HTTP " + std::to_string(answer.status) + ")" +
                           (error.error.empty() ? "" : ": " + error.error) +
                           (error.message.empty() ? "" : ": " + error.message)));
    }
    return out;
}

}  // namespace

ErrorBody read_error_body(const std::string& body) {
    ErrorBody out;
    // With exceptions switched off, text that does not parse gives a discarded value, which is not
    // an object. An HTML error page therefore yields an empty ErrorBody, and the callers decide by
    // the status alone.
    const auto json = Json::parse(body, nullptr, false);
    if (!json.is_object()) return out;
    // The camelCase name is looked up first and the snake_case one is its fallback, so one reader
    // serves both hosts.
    out.sub_status = static_cast<int>(int_or(json, "subStatus", int_or(json, "sub_status", 0)));
    out.error = text_or(json, "error");
    out.message = text_or(json, "userMessage", text_or(json, "error_description"));
    return out;
}

FailureAnswer read_failure_answer(Exchange exchange, const std::string& where, const http::Response& answer) {
    FailureAnswer out;
    out.error = read_error_body(answer.body);
    switch (exchange) {
        case Exchange::api:
        case Exchange::search:
            return read_api_answer(exchange, where, answer, std::move(out));
        case Exchange::device_login_poll:
            return read_poll_answer(answer, std::move(out));
        case Exchange::device_login_start:
            if (answer.status == 401) {
                out.failure = std::make_exception_ptr(LoginError(REVOKED_CLIENT_MESSAGE));
            } else {
                out.failure = std::make_exception_ptr(http::RequestError(
                    where + ": HTTP " + std::to_string(answer.status), http::TransportError::none, answer));
            }
            return out;
        case Exchange::refresh:
            // Three outcomes: a refused client is a LoginError, a passing failure is a
            // RequestError, and anything else leaves failure empty.
            if (out.error.error == "invalid_client" || out.error.sub_status == sub_status::UNKNOWN_CLIENT) {
                out.failure = std::make_exception_ptr(LoginError(REVOKED_CLIENT_MESSAGE));
            } else if (answer.status == 429 || answer.status >= 500) {
                // A 429 or 5xx says nothing about the refresh token. Leaving failure empty here
                // would make the caller take a good stored login for a refused one.
                out.failure = std::make_exception_ptr(http::RequestError(
                    where + ": HTTP " + std::to_string(answer.status), http::TransportError::none, answer));
            }
            return out;  // no failure: refused, the stored login is no longer valid
    }
    return out;
}

}  // namespace listferry::tidal
