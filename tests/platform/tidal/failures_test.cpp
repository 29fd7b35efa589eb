/*
 * Checks how an unsuccessful HTTP answer is turned into a decision: an exception for the caller to
 * raise, or flags that tell it to refresh the login, poll again or slow down. A table passes
 * status and body to read_failure_answer() for each kind of exchange, and two helpers rethrow the
 * stored exception to find its type and text. A second test checks that an API failure keeps the
 * details of the answer it came from.
 */
#include "platform/tidal/failures.h"

#include <gtest/gtest.h>

#include <string>

namespace listferry::tidal {
namespace {

// The kind of failure held, by type (most derived first).
std::string kind_of(const std::exception_ptr& failure) {
    // Tested first because std::rethrow_exception() must not be given a null pointer.
    if (!failure) return "none";
    // Handlers are tried from top to bottom. If a base type stood above a type derived from it,
    // the derived one would be reported under the base's name.
    try {
        std::rethrow_exception(failure);
    } catch (const TooManyRequests&) {
        return "TooManyRequests";
    } catch (const RequestFailed&) {
        return "RequestFailed";
    } catch (const http::RequestError&) {
        return "RequestError";
    } catch (const LoginError&) {
        return "LoginError";
    } catch (...) {
        return "other";
    }
}

std::string text_of(const std::exception_ptr& failure) {
    try {
        // Without a failure the text is empty. An exception not derived from std::exception would
        // pass through to the caller.
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(FailureAnswer, EachExchangeReadsItsAnswersAsBefore) {
    // The exchange matters as much as the answer: status 400 with sub-status 1002 is a
    // RequestFailed for api but TooManyRequests for search, and a 503 fails an api call but only
    // prolongs device_login_poll.
    struct Case {
        Exchange exchange;
        long status;
        // Separates cases that share a status: a 401 with sub-status 11003 asks for a refresh, one
        // with 1005 points to the client id setting.
        const char* body;
        // A name from kind_of(). "none" can also come without a flag, as when a refresh is
        // answered with invalid_grant.
        const char* kind;
        // Comes together with a failure, not instead of one: the expired-token row expects both.
        bool refresh = false;
        // Goes with "none": a pending login, a 503 or a 429 keeps the polling alive, while
        // expired_token and access_denied end it.
        bool poll_again = false;
        // Set in addition to poll_again, and only for the slow_down error; a 429 polls again
        // without it.
        bool slow_down = false;
        const char* says = "";
    };
    // clang-format off
    const Case cases[] = {
        {Exchange::api, 401, R"({"status":401,"subStatus":11003,"userMessage":"The token has expired."})",
         "RequestFailed", true, false, false, "HTTP 401 - The token has expired."},
        {Exchange::api, 401, R"({"status":401,"subStatus":1005,"userMessage":"Client not found"})",
         "RequestFailed", false, false, false, "client id setting"},
        {Exchange::api, 429, "{}", "TooManyRequests", false, false, false, "HTTP 429 (too many requests)"},
        {Exchange::search, 400, R"({"status":400,"subStatus":1002,"userMessage":"countryCode parameter missing"})",
         "TooManyRequests", false, false, false, "(throttled)"},
        {Exchange::api, 400, R"({"status":400,"subStatus":1002,"userMessage":"countryCode parameter missing"})",
         "RequestFailed"},
        {Exchange::api, 404, R"({"status":404,"subStatus":2001,"userMessage":"Album not found"})",
         "RequestFailed", false, false, false, "HTTP 404 - Album not found"},
        {Exchange::api, 503, "not json", "RequestFailed", false, false, false, "HTTP 503"},
        {Exchange::device_login_start, 401, "{}", "LoginError", false, false, false, "client id setting"},
        {Exchange::device_login_start, 500, "{}", "RequestError", false, false, false, "HTTP 500"},
        {Exchange::device_login_poll, 400, R"({"error":"authorization_pending","sub_status":1002})", "none",
         false, true},
        {Exchange::device_login_poll, 400, R"({"error":"slow_down"})", "none", false, true, true},
        {Exchange::device_login_poll, 503, "{}", "none", false, true},
        {Exchange::device_login_poll, 429, "{}", "none", false, true},
        {Exchange::device_login_poll, 400, R"({"error":"expired_token"})", "LoginError", false, false, false,
         "expired"},
        {Exchange::device_login_poll, 400, R"({"error":"access_denied"})", "LoginError", false, false, false,
         "refused"},
        {Exchange::device_login_poll, 401, R"({"error":"invalid_client","sub_status":1005})", "LoginError",
         false, false, false, "client id setting"},
        {Exchange::device_login_poll, 400, R"({"error":"invalid_request","error_description":"bad"})",
         "LoginError", false, false, false, "(HTTP 400): invalid_request: bad"},
        {Exchange::refresh, 400, R"({"error":"invalid_grant","sub_status":11003})", "none"},
        {Exchange::refresh, 401, R"({"error":"invalid_client","sub_status":1005})", "LoginError", false, false,
         false, "client id setting"},
        {Exchange::refresh, 502, "{}", "RequestError", false, false, false, "POST auth/token: HTTP 502"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.exchange)) + " " + std::to_string(c.status) + " " +
                     c.body);
        http::Response answer;
        answer.status = c.status;
        answer.body = c.body;
        // The request name is the same in every row, api ones included. It goes into the message
        // text, as the row for a refresh answered with 502 shows.
        const FailureAnswer read = read_failure_answer(c.exchange, "POST auth/token", answer);
        EXPECT_EQ(kind_of(read.failure), c.kind);
        EXPECT_EQ(read.refresh_and_repeat, c.refresh);
        EXPECT_EQ(read.poll_again, c.poll_again);
        EXPECT_EQ(read.slow_down, c.slow_down);
        EXPECT_NE(text_of(read.failure).find(c.says), std::string::npos) << text_of(read.failure);
    }
}

TEST(FailureAnswer, ApiFailuresKeepTheAnswerAndItsSubStatus) {
    http::Response answer;
    answer.status = 400;
    answer.body = R"({"status":400,"subStatus":1001,"userMessage":"Limit must be at most [50]"})";
    const FailureAnswer read = read_failure_answer(Exchange::api, "GET x", answer);
    // Stops the test here when there is no failure, since rethrowing a null pointer is undefined.
    ASSERT_TRUE(read.failure);
    try {
        // A failure of another type is not caught below; it leaves the test body and GoogleTest
        // reports it.
        std::rethrow_exception(read.failure);
    } catch (const RequestFailed& e) {
        EXPECT_EQ(e.sub_status, sub_status::PAGE_TOO_LARGE);
        EXPECT_EQ(e.user_message, "Limit must be at most [50]");
        // Must stop the test if the answer was not kept, because the next line dereferences it.
        ASSERT_TRUE(e.response);
        EXPECT_EQ(e.response->body, answer.body);
    }
}

}  // namespace
}  // namespace listferry::tidal
