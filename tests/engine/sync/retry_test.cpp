/*
 * Drives the retry wrapper, the transient-failure check and the paged Spotify read with operations
 * that fail on purpose, then checks how often they were called, which waits were asked for and
 * what was printed. Call counts and flags sit behind shared pointers or captured references, so a
 * test can read them after the run even if the callable was copied. Waits go to a sleeper handed
 * over as a bare pointer, so a test that sets one sets null again before the sleeper is destroyed.
 * Coroutines run to their end inside run_task_loop, with stdout captured for retry messages and
 * stderr for the progress bar. Paged tests build raw JSON with page_of and pass it through
 * as_client, so the reader sees checked records as it would from the client.
 */
#include "engine/sync/retry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/http/http.h"
#include "platform/http/paging.h"
#include "platform/spotify/client.h"
#include "platform/tidal/session.h"

namespace listferry::sync {
namespace {

using namespace std::chrono_literals;

// Records waits instead of waiting.
class RecordingSleeper final : public tasks::Sleeper {
public:
    // Returns without suspending for any time, so the whole retry schedule runs in an instant. The
    // cast drops fractions: a wait of 1500 ms would be noted as 1 s.
    Task<void> pause(std::chrono::microseconds d) override {
        waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
        co_return;
    }
    std::vector<std::chrono::seconds> waits;
};

// The constructor body runs after sleeper_ is built and the destructor body before it is
// destroyed, so the pointer given to set_sleeper is valid for as long as it is set.
class RetryTest : public ::testing::Test {
protected:
    RetryTest() { tasks::set_sleeper(&sleeper_); }
    ~RetryTest() override { tasks::set_sleeper(nullptr); }
    RecordingSleeper sleeper_;
};

// The body and the one header are kept short and printable because the schedule test compares the
// log text that shows them character for character.
tidal::TooManyRequests throttled() {
    http::Response r;
    r.status = 429;
    r.body = "{\"status\":429}";
    r.headers = {{"Retry-After", "3"}};
    return tidal::TooManyRequests("GET search: HTTP 429 (too many requests)", http::TransportError::none, r);
}

// An operation that fails `failures` times with `make_error()` and then answers 7.
template <class MakeError>
struct Flaky {
    // With 5, the calls that find the counter at 0 to 4 throw and the sixth answers, which leaves
    // the counter at 6.
    int failures;
    MakeError make_error;
    // Shared by all copies of the operation, and changeable through the const call operator; a
    // plain int would count in whichever copy was run.
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    Task<int> operator()(const std::string&, int) const {
        // The counter goes up before the throw, so failed calls are counted as well.
        if ((*calls)++ < failures) throw make_error();
        co_return 7;
    }
};
// Lets a test write `Flaky op{5, lambda}` without naming the lambda's type; `calls` is left to its
// default initialiser.
template <class MakeError>
Flaky(int, MakeError) -> Flaky<MakeError>;

// The fewer retries are left, the longer the wait. The 9 shows that a count above the usual five
// gets the shortest wait and does not fall off the schedule.
TEST(RetrySchedule, WaitDependsOnRetriesLeft) {
    struct Case {
        int remaining;
        std::chrono::seconds wait;
    };
    const Case cases[] = {{5, 1s}, {4, 10s}, {3, 60s}, {2, 300s}, {1, 600s}, {9, 1s}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remaining);
        EXPECT_EQ(retry_wait(c.remaining), c.wait);
    }
}

// Five retries are the most an operation gets, so this is the longest run that still succeeds: six
// calls and waits of 1 + 10 + 60 + 300 + 600 = 971 seconds, which are recorded and not spent.
TEST_F(RetryTest, FiveTransientFailuresThenSuccessWaitOnTheScheduleAndCountDown) {
    const Flaky op{5, [] { return throttled(); }};
    ::testing::internal::CaptureStdout();
    const int got = tasks::run_task_loop([&] {
        // The tuple holds the arguments the operation is called with on each try; the abort report
        // lists the same values.
        return repeat_on_request_error(op, std::tuple{std::string("x"), 1});
    });
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, 7);
    EXPECT_EQ(*op.calls, 6);
    EXPECT_EQ(sleeper_.waits, (std::vector<std::chrono::seconds>{1s, 10s, 60s, 300s, 600s}));
    std::string expected;
    // The number printed is the count of retries left before the coming one is used, so the first
    // message says 5 and the last says 1.
    for (int n = 5; n >= 1; --n)
        expected += "GET search: HTTP 429 (too many requests) occurred, retrying " + std::to_string(n) +
                    " times\nResponse message: {\"status\":429}\nResponse headers: {'Retry-After': '3'}\n";
    EXPECT_EQ(out, expected);
}

// Each control character becomes one U+FFFD, so a line break inside an answer cannot start a log
// line of its own, and long values are shortened with a note of the bytes cut.
TEST_F(RetryTest, AnswerBodyAndHeadersAreLoggedCutAndWithoutControlCharacters) {
    const Flaky op{1, [] {
                       http::Response r;
                       r.status = 503;
                       // Holds a newline, an escape and a bell, then a mebibyte of filler, so one
                       // body exercises both the replacing and the cutting.
                       r.body = "<html>\n\x1b]0;owned\x07" + std::string(1 << 20, 'x');
                       // The first header tries the line break as a CR LF pair, which must come
                       // out as two replacement characters; the second is there to be cut.
                       r.headers = {{"X-Note", "a\r\nForged: line"}, {"X-Big", std::string(8192, 'h')}};
                       return tidal::RequestFailed("GET x: HTTP 503", r, 0, "");
                   }};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(tasks::run_task_loop([&] {
                  return repeat_on_request_error(op, std::tuple{std::string("x"), 1});
              }),
              7);
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    // Splits at newlines and drops them. The closing newline adds no empty last element, because
    // start then equals the size and the loop ends.
    for (std::size_t start = 0, end = 0; start < out.size(); start = end + 1) {
        end = out.find('\n', start);
        lines.push_back(out.substr(start, end - start));
    }
    // One line each for the failure, the body and the headers. It is an ASSERT because the checks
    // below index lines[1] and lines[2].
    ASSERT_EQ(lines.size(), 3u) << out.substr(0, 300);
    EXPECT_EQ(lines[1].rfind("Response message: <html>\uFFFD\uFFFD]0;owned\uFFFDxxx", 0), 0u);
    EXPECT_EQ(lines[2].rfind("Response headers: {'X-Note': 'a\uFFFD\uFFFDForged: line', 'X-Big': 'hhh", 0),
              0u);
    for (const std::string& line : lines) {
        // The bound covers the whole line, label and cut note included, against a body of over a
        // million characters.
        EXPECT_LT(line.size(), 4200u);
        EXPECT_EQ(line.find_first_of("\x1b\r\x07"), std::string::npos);
    }
    EXPECT_NE(lines[1].find("bytes cut]"), std::string::npos);
    EXPECT_NE(lines[2].find("bytes cut]"), std::string::npos);
}

// One first call and five retries make six calls but only five waits: once no retry is left the
// failure is reported straight away, since a wait would lead to nothing.
TEST_F(RetryTest, SixthFailureReportsAndAbortsWithoutWaiting) {
    // 100 is simply more failures than there are tries, so the operation never gets to answer.
    const Flaky op{100, [] {
                       return http::RequestError("GET x: no answer (connection reset)",
                                                 http::TransportError::reset, std::nullopt);
                   }};
    ::testing::internal::CaptureStdout();
    bool aborted = false;
    try {
        tasks::run_task_loop([&] { return repeat_on_request_error(op, std::tuple{std::string("Mix"), 3}); });
    } catch (const SyncAborted& stop) {
        // Stays false both when nothing is thrown and when the exit status is not 1, so one check
        // covers the two.
        aborted = stop.exit_status == 1;
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(aborted);
    EXPECT_EQ(*op.calls, 6);
    EXPECT_EQ(sleeper_.waits.size(), 5u);
    const std::string tail =
        "GET x: no answer (connection reset) could not be recovered\nAborting sync\n"
        "The following arguments were provided:\n\n ('Mix', 3)\n";
    ASSERT_NE(out.find(tail), std::string::npos) << out;
    EXPECT_EQ(out.find("Response message"), std::string::npos);  // no response: no response lines
    EXPECT_NE(out.find("http::RequestError: GET x: no answer (connection reset)"), std::string::npos) << out;
}

// The decision rests on the kind of exception as well as on the status: the same 400 or 429 is
// retried in one case and refused in another.
TEST_F(RetryTest, OnlyTransientFailuresAreRetried) {
    struct Case {
        const char* name;
        // A factory per case, so that each exception is built only when its case runs. The ones
        // that capture by reference use `response` above, which lives until the end of the test.
        std::function<std::exception_ptr()> error;
        bool retried;
    };
    auto response = [](long status) {
        http::Response r;
        r.status = status;
        return r;
    };
    const Case cases[] = {
        {"tidal 429", [] { return std::make_exception_ptr(throttled()); }, true},
        {"tidal throttled search (400)",
         [&] {
             // Carries status 400 and is still retried, because its type says the service was
             // throttling; the plain http 400 below is not.
             return std::make_exception_ptr(
                 tidal::TooManyRequests("GET search: HTTP 400 countryCode parameter missing (throttled)",
                                        http::TransportError::none, response(400)));
         },
         true},
        {"tidal 503",
         [&] { return std::make_exception_ptr(tidal::RequestFailed("503", response(503), 0, "")); }, true},
        {"tidal 404",
         [&] {
             return std::make_exception_ptr(
                 tidal::RequestFailed("404", response(404), tidal::sub_status::NOT_FOUND, ""));
         },
         false},
        {"http timeout",
         [] {
             return std::make_exception_ptr(
                 http::RequestError("t", http::TransportError::timeout, std::nullopt));
         },
         true},
        {"http connect",
         [] {
             return std::make_exception_ptr(
                 http::RequestError("c", http::TransportError::connect, std::nullopt));
         },
         true},
        {"http tls",
         [] {
             // Unlike a timeout or a failed connect, a TLS failure is not treated as passing.
             return std::make_exception_ptr(http::RequestError("t", http::TransportError::tls, std::nullopt));
         },
         false},
        {"incomplete answer",
         [&] {
             // A status of 200 does not make an answer complete: the missing part may be there on
             // the next try.
             return std::make_exception_ptr(http::IncompleteAnswer("GET search: no tracks", response(200)));
         },
         true},
        {"http 400",
         [&] {
             return std::make_exception_ptr(
                 http::RequestError("b", http::TransportError::none, response(400)));
         },
         false},
        {"spotify 429", [] { return std::make_exception_ptr(spotify::ApiError("s", 429, "", {}, "")); },
         true},
        {"spotify 502", [] { return std::make_exception_ptr(spotify::ApiError("s", 502, "", {}, "")); },
         true},
        {"spotify 404", [] { return std::make_exception_ptr(spotify::ApiError("s", 404, "", {}, "")); },
         false},
        {"spotify 403", [] { return std::make_exception_ptr(spotify::ApiError("s", 403, "", {}, "")); },
         false},
        {"spotify quota used up",
         [&] {
             // The status is 429, as in the retried Spotify case, but a used-up quota with a
             // three-hour delay outlasts the schedule, whose waits add up to about 16 minutes.
             return std::make_exception_ptr(spotify::QuotaExceeded(
                 "GET /me", response(429), "Too many requests", "QUOTA_EXCEEDED", std::chrono::hours(3)));
         },
         false},
        {"missing key", [] { return std::make_exception_ptr(MissingKey("id", "no id")); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_retryable(c.error()), c.retried);
    }
}

// The answer here has both a body and a header, yet the output must equal the single retry line.
// Tidal failures, in contrast, get the two response lines as well.
TEST_F(RetryTest, SpotifyFailuresAreReportedWithoutTheirAnswer) {
    const Flaky op{1, [] {
                       http::Response answer;
                       answer.status = 502;
                       answer.body = "{\"error\":{\"status\":502,\"message\":\"Bad gateway.\"}}";
                       answer.headers = {{"Server", "fake"}};
                       return spotify::ApiError("HTTP 502 from GET /me: Bad gateway.", answer, "Bad gateway.",
                                                "");
                   }};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(tasks::run_task_loop([&] {
                  return repeat_on_request_error(op, std::tuple{std::string("x"), 1});
              }),
              7);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "HTTP 502 from GET /me: Bad gateway. occurred, retrying 5 times\n");
}

// A 404 leaves the wrapper as the ApiError it was, after one call, with no message and no wait; it
// is not turned into SyncAborted.
TEST_F(RetryTest, OtherFailuresPassAtOnceWithNothingPrinted) {
    const Flaky op{
        1, [] { return spotify::ApiError("HTTP 404 from GET /playlists/x", 404, "Not found", {}, ""); }};
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(tasks::run_task_loop([&] {
                     return repeat_on_request_error(op, std::tuple{std::string("x"), 1});
                 }),
                 spotify::ApiError);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(*op.calls, 1);
    EXPECT_TRUE(sleeper_.waits.empty());
}

// An operation whose request fails transiently after `delay`, while its task may be cancelled.
struct SlowTransientFailure {
    std::chrono::milliseconds delay;
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    Task<int> operator()(const std::string&, int) const {
        // Counted before the request starts, so a call that is cancelled on the way still shows
        // up.
        ++*calls;
        // Copies the delay into the closure, so the code on the worker thread does not reach back
        // into this object.
        auto request = [delay = delay] {
            std::this_thread::sleep_for(delay);
            throw http::RequestError("GET x: no answer (connection reset)", http::TransportError::reset,
                                     std::nullopt);
        };
        co_await tasks::run_blocking(std::move(request));
        co_return 7;
    }
};

// The other task fails at 5 ms and the request at 40 ms, so the failure reaches the wrapper when
// its task is already cancelled. With 0 retries left an ordinary failure would print the abort
// report; a cancelled one must stay silent there too.
TEST_F(RetryTest, ACancelledOperationPassesItsFailureOnWithoutRetryMessageOrWait) {
    // Beside it in one gather, another task fails first, which cancels it.
    for (const int remaining : {DEFAULT_RETRIES, 0}) {
        SCOPED_TRACE(remaining);
        sleeper_.waits.clear();
        const SlowTransientFailure op{40ms};
        ::testing::internal::CaptureStdout();
        EXPECT_THROW(
            tasks::run_task_loop([&]() -> Task<void> {
                std::vector<Task<int>> tasks;
                // This coroutine lambda has no captures, and must have none: the closure object is
                // gone at the end of the statement, while the coroutine still runs in the gather.
                tasks.push_back([]() -> Task<int> {
                    co_await tasks::real_sleep(5ms);
                    throw std::runtime_error("the batch failed");
                }());
                tasks.push_back(repeat_on_request_error(op, std::tuple{std::string("x"), 1}, remaining));
                co_await tasks::gather(std::move(tasks));
            }),
            std::runtime_error);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(*op.calls, 1);
        EXPECT_TRUE(sleeper_.waits.empty());
    }
}

// Each wait takes real time, at most `longest`, and ends early once `done()` holds. Notes, for each
// wait, whether `done()` held at its end, and whether a cancel cut a wait short.
class WatchingSleeper final : public tasks::Sleeper {
public:
    // `longest` bounds the wait, so a test whose condition never comes true fails on its checks
    // and does not hang.
    WatchingSleeper(std::function<bool()> done, std::chrono::milliseconds longest)
        : done_(std::move(done)), longest_(longest) {}
    // Ignores the length asked for and polls about once a millisecond. Each poll suspends the
    // coroutine, which gives other tasks on the loop their turn.
    Task<void> pause(std::chrono::microseconds) override {
        const auto until = std::chrono::steady_clock::now() + longest_;
        try {
            while (!done_() && std::chrono::steady_clock::now() < until) co_await tasks::real_sleep(1ms);
        } catch (const asio::system_error&) {
            // A cancel arrives as an exception from real_sleep. It is noted and thrown on, because
            // swallowing it would let the wrapper go on to another try.
            cut_short = true;
            throw;
        }
        // Reached only by a wait that ran to its own end; a wait that was cut short leaves no
        // entry.
        done_at_end.push_back(done_());
    }
    std::vector<bool> done_at_end;
    bool cut_short = false;

private:
    std::function<bool()> done_;
    std::chrono::milliseconds longest_;
};

// A search that answers 8 after a request of 20 ms on the worker pool, and notes that it ended.
struct SlowSearch {
    // Shared, so the sleeper's condition and every copy of the search look at the same flag.
    std::shared_ptr<bool> ended = std::make_shared<bool>(false);
    Task<int> operator()(const std::string&, int) const {
        auto request = [] { std::this_thread::sleep_for(20ms); };
        co_await tasks::run_blocking(std::move(request));
        *ended = true;
        co_return 8;
    }
};

// The first search is throttled once and its wait lasts until the second has ended, or 5 seconds.
// If a retry wait held up the loop, the second could not finish in that time and the noted value
// would be false.
TEST(RetryWait, AnotherSearchCompletesDuringOneSearchsRetryWait) {
    const Flaky throttled_once{1, [] { return throttled(); }};
    const SlowSearch other;
    // Captures the flag's pointer by value, so the condition does not depend on the lifetime of
    // `other`.
    WatchingSleeper sleeper([ended = other.ended] { return *ended; }, 5000ms);
    tasks::set_sleeper(&sleeper);
    ::testing::internal::CaptureStdout();
    const std::vector<int> got = tasks::run_task_loop([&] {
        std::vector<Task<int>> searches;
        searches.push_back(repeat_on_request_error(throttled_once, std::tuple{std::string("a"), 1}));
        searches.push_back(repeat_on_request_error(other, std::tuple{std::string("b"), 2}));
        return tasks::gather(std::move(searches));
    });
    ::testing::internal::GetCapturedStdout();
    // Must come before the local sleeper goes out of scope, or the pointer set above would dangle.
    tasks::set_sleeper(nullptr);
    // Results stand in the order the tasks were given, although the second search finishes first.
    EXPECT_EQ(got, (std::vector<int>{7, 8}));
    EXPECT_EQ(sleeper.done_at_end, (std::vector<bool>{true}));  // the other search ended meanwhile
}

TEST(RetryWait, ACancelEndsARetryWaitAtOnceAndPassesTheFailureOn) {
    // Beside it in one gather, another task fails while the first waits to retry, which cancels it.
    const Flaky throttled_once{1, [] { return throttled(); }};
    // The condition never holds, so only the cancel or the 5 second bound can end the wait.
    WatchingSleeper sleeper([] { return false; }, 5000ms);
    tasks::set_sleeper(&sleeper);
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(
        tasks::run_task_loop([&]() -> Task<void> {
            std::vector<Task<int>> tasks;
            tasks.push_back(repeat_on_request_error(throttled_once, std::tuple{std::string("x"), 1}));
            tasks.push_back([]() -> Task<int> {
                co_await tasks::real_sleep(5ms);
                throw std::runtime_error("the batch failed");
            }());
            co_await tasks::gather(std::move(tasks));
        }),
        std::runtime_error);
    ::testing::internal::GetCapturedStdout();
    tasks::set_sleeper(nullptr);
    // The failure at 5 ms has to break into the running wait: cut_short shows that it did, and the
    // empty list that no wait ran its full length.
    EXPECT_TRUE(sleeper.cut_short);
    EXPECT_TRUE(sleeper.done_at_end.empty());
    EXPECT_EQ(*throttled_once.calls, 1);  // not tried again after the cancel
}

// A collection of `total` entries served `limit` at a time, each page after a delay that makes later
// pages finish first.
Json page_of(int offset, int total, int limit, bool with_next = true) {
    Json items = Json::array();
    // The last page is short: offset 200 of 250 entries gives entries 200 to 249.
    for (int i = offset; i < std::min(total, offset + limit); ++i) {
        // Entries 3, 10, 17 and so on have a null item and entries 5, 12, 19 and so on have none,
        // so full pages contain gaps the reader must drop. Ids keep their position, which makes a
        // lost or misplaced page visible.
        if (i % 7 == 3) {
            items.push_back({{"item", nullptr}});  // removed track
        } else if (i % 7 == 5) {
            items.push_back(Json::object());  // no item at all
        } else {
            items.push_back({{"item", {{"id", "t" + std::to_string(i)}}}});
        }
    }
    // With 250 entries at 100 a page, offsets 0 and 100 have a next page and offset 200 has not,
    // since 300 is not below 250.
    const bool more = with_next && offset + limit < total;
    return {{"items", items},
            {"next", more ? Json("https://next") : Json(nullptr)},
            {"total", total},
            {"limit", limit}};
}

// `fetch` (pages as the service sends them) as the client reads them: checked against 100 entries a
// page, then read into records.
template <class Fetch>
std::function<SpotifyTrackPage(int)> as_client(Fetch fetch) {
    // Takes fetch by value; what fetch captured by reference still points into the test, so its
    // counters and mutex stay shared. The offset goes into the page's name, which the error tests
    // look for.
    return [fetch](int offset) {
        return spotify::read_track_page(fetch(offset), 100,
                                        "Spotify page at offset " + std::to_string(offset));
    };
}

// The page at 200 sleeps 40 ms and the one at 100 sleeps 50 ms, so the later page tends to finish
// first and the order has to come from the offsets, not from arrival.
TEST(PagedSpotifyRead, PagesComeBackInOffsetOrderWithoutEmptyItems) {
    std::mutex mutex;
    std::vector<int> asked;
    const auto fetch = [&](int offset) {
        {
            // Pages after the first may be fetched on several threads at once, so the list is
            // guarded. The lock ends before the sleep, or the reads would take turns.
            std::lock_guard lock(mutex);
            asked.push_back(offset);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(offset == 0 ? 0 : 60 - offset / 10));
        return page_of(offset, 250, 100);
    };
    ::testing::internal::CaptureStderr();
    const auto records =
        tasks::run_task_loop([&] { return _fetch_all_from_spotify_in_chunks(as_client(fetch)); });
    const std::string bar = ::testing::internal::GetCapturedStderr();
    // The order in which the threads add their offsets is not fixed; only the set of pages asked
    // for matters.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<int>{0, 100, 200}));
    std::vector<std::string> ids;
    for (const SpotifyTrack& r : records) ids.push_back(r.id);
    std::vector<std::string> expected;
    // Of the 250 entries 71 are gaps (36 null, 35 without an item), which leaves 179 ids.
    for (int i = 0; i < 250; ++i)
        if (i % 7 != 3 && i % 7 != 5) expected.push_back("t" + std::to_string(i));
    EXPECT_EQ(ids, expected);
    EXPECT_NE(bar.find("Fetching additional data chunks"), std::string::npos);
}

// The pages after the first are read a few at a time, never all at once, and still come back in
// order.
TEST(PagedSpotifyRead, AtMostFourPagesAreReadAtOnce) {
    std::mutex mutex;
    int reading = 0;
    int most = 0;
    const auto fetch = [&](int offset) {
        {
            std::lock_guard lock(mutex);
            // Counts this read in and keeps the highest count seen, in one step under the lock.
            most = std::max(most, ++reading);
        }
        // Holds the later reads open for 20 ms outside the lock, so that they overlap; with the
        // lock held, the count could never pass 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(offset == 0 ? 0 : 20));
        {
            std::lock_guard lock(mutex);
            --reading;
        }
        return page_of(offset, 1000, 100);
    };
    ::testing::internal::CaptureStderr();
    const auto records =
        tasks::run_task_loop([&] { return _fetch_all_from_spotify_in_chunks(as_client(fetch)); });
    ::testing::internal::GetCapturedStderr();
    // Ten pages leave nine after the first, enough to go over the limit if nothing held them back.
    EXPECT_LE(most, PAGE_READS_IN_FLIGHT);
    std::vector<std::string> ids;
    for (const SpotifyTrack& r : records) ids.push_back(r.id);
    std::vector<std::string> expected;
    for (int i = 0; i < 1000; ++i)
        if (i % 7 != 3 && i % 7 != 5) expected.push_back("t" + std::to_string(i));
    EXPECT_EQ(ids, expected);
}

// The first page's next link decides whether there is more to read, and its total and limit decide
// which offsets: 45 entries at 20 a page need three pages, so 20 and 40 follow.
TEST(PagedSpotifyRead, FirstPageDecidesWhatElseIsRead) {
    struct Case {
        int total, limit;
        bool next;
        std::vector<int> offsets;
    };
    const Case cases[] = {
        {500, 100, false, {0}},       // no next: that page only, whatever the total
        {200, 100, true, {0, 100}},   // one extra page
        {100, 100, true, {0}},        // next set but nothing more to read
        {45, 20, true, {0, 20, 40}},  // exact division rounded up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + "/" + std::to_string(c.limit));
        std::mutex mutex;
        std::vector<int> asked;
        const auto fetch = [&](int offset) {
            std::lock_guard lock(mutex);
            asked.push_back(offset);
            Json page = page_of(offset, c.total, c.limit);
            // Replaces the link page_of worked out, so that it can disagree with the total: null
            // with 400 entries still to come, or set when the first page already holds everything.
            if (offset == 0) page["next"] = c.next ? Json("more") : Json(nullptr);
            return page;
        };
        ::testing::internal::CaptureStderr();
        tasks::run_task_loop([&] { return _fetch_all_from_spotify_in_chunks(as_client(fetch)); });
        ::testing::internal::GetCapturedStderr();
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(asked, c.offsets);
    }
}

// The retry wraps each page by itself: one passing failure costs one more read of that page and
// one wait of 1 s, and the pages already read are kept.
TEST_F(RetryTest, APageThatFailsInPassingIsReadAgainAloneAndTheOthersOnce) {
    for (const int failing : {0, 100, 200}) {  // the first page, and pages read after it
        SCOPED_TRACE(failing);
        sleeper_.waits.clear();
        std::mutex mutex;
        std::map<int, int> asked;  // reads by offset
        const auto fetch = [&](int offset) -> Json {
            int reads = 0;
            {
                std::lock_guard lock(mutex);
                // A first read of an offset finds no entry, which the map creates as 0, so this
                // gives 1.
                reads = ++asked[offset];
            }
            // Only the first read of the chosen page fails. The throw comes after the lock is
            // released.
            if (offset == failing && reads == 1)
                throw spotify::ApiError("HTTP 502", 502, "Bad gateway.", {}, "");
            return page_of(offset, 300, 100);
        };
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const auto records =
            tasks::run_task_loop([&] { return _fetch_all_from_spotify_in_chunks(as_client(fetch)); });
        const std::string out = ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();

        std::map<int, int> expected{{0, 1}, {100, 1}, {200, 1}};
        expected[failing] = 2;
        EXPECT_EQ(asked, expected);
        EXPECT_EQ(sleeper_.waits, std::vector<std::chrono::seconds>{1s});
        // A message that starts at 5 shows that the page had its full count of retries.
        EXPECT_NE(out.find("HTTP 502 occurred, retrying 5 times"), std::string::npos) << out;
        std::vector<std::string> ids;
        for (const SpotifyTrack& r : records) ids.push_back(r.id);
        std::vector<std::string> all;
        for (int i = 0; i < 300; ++i)
            if (i % 7 != 3 && i % 7 != 5) all.push_back("t" + std::to_string(i));
        EXPECT_EQ(ids, all);  // each page once, in order
    }
}

// One bad page out of three uses up the whole schedule and then ends the entire read, so the
// caller gets no partial list.
TEST_F(RetryTest, APageThatKeepsFailingEndsTheReadAfterItsRetries) {
    const auto fetch = [](int offset) -> Json {
        if (offset == 200) throw spotify::ApiError("HTTP 502", 502, "Bad gateway.", {}, "");
        return page_of(offset, 300, 100);
    };
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(tasks::run_task_loop([&] { return _fetch_all_from_spotify_in_chunks(as_client(fetch)); }),
                 SyncAborted);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(sleeper_.waits, (std::vector<std::chrono::seconds>{1s, 10s, 60s, 300s, 600s}));
    EXPECT_NE(out.find("Aborting sync"), std::string::npos) << out;
}

// The 404 comes out with its own type and no wait is recorded, though the other two pages could be
// read.
TEST_F(RetryTest, APageRefusedForGoodFailsTheWholeReadAtOnce) {
    const auto fetch = [](int offset) -> Json {
        if (offset == 200) throw spotify::ApiError("HTTP 404", 404, "Not found.", {}, "");
        return page_of(offset, 300, 100);
    };
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(tasks::run_task_loop([&] { return _fetch_all_from_spotify_in_chunks(as_client(fetch)); }),
                 spotify::ApiError);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(sleeper_.waits.empty());
}

// Each case spoils one property of an otherwise valid page. A malformed page counts as a lasting
// failure, so it must end the read with MalformedPage and not be asked for again.
TEST(PagedSpotifyRead, APageThatIsNotAPageFailsTheReadAndIsNotRetried) {
    struct Case {
        const char* name;
        std::function<void(Json&)> spoil;
    };
    const Case cases[] = {
        {"empty answer", [](Json& page) { page = nullptr; }},
        {"not an object", [](Json& page) { page = Json::array(); }},
        {"empty object", [](Json& page) { page = Json::object(); }},
        {"no items", [](Json& page) { page.erase("items"); }},
        {"items not a list", [](Json& page) { page["items"] = Json::object(); }},
        {"limit 0", [](Json& page) { page["limit"] = 0; }},
        {"limit above the size asked", [](Json& page) { page["limit"] = 101; }},
        {"limit not a number", [](Json& page) { page["limit"] = "100"; }},
        {"total negative", [](Json& page) { page["total"] = -1; }},
        {"total too large", [](Json& page) { page["total"] = http::MAX_COLLECTION_SIZE + 1; }},
        {"total far out of range", [](Json& page) { page["total"] = 1e300; }},
        {"more pages than a listing may take",
         [](Json& page) {
             // Both values are set because the page count follows from them: at one entry a page,
             // this total needs one page more than MAX_PAGES.
             page["limit"] = 1;
             page["total"] = http::MAX_PAGES + 1;
         }},
        {"total not whole", [](Json& page) { page["total"] = 250.5; }},
        {"total missing", [](Json& page) { page.erase("total"); }},
    };
    for (const Case& c : cases) {
        // The second offset shows that pages after the first are checked too, even though the
        // first page has already decided what is read.
        for (const int spoiled : {0, 100}) {  // the first page, and one read after it
            SCOPED_TRACE(std::string(c.name) + " at offset " + std::to_string(spoiled));
            const auto fetch = [&](int offset) {
                Json page = page_of(offset, 250, 100);
                if (offset == spoiled) c.spoil(page);
                return page;
            };
            ::testing::internal::CaptureStderr();
            try {
                tasks::run_task_loop([&] { return _fetch_all_from_spotify_in_chunks(as_client(fetch)); });
                // Reached only if nothing was thrown. An exception of another type is not caught
                // here and fails the test by itself.
                ADD_FAILURE() << "the read succeeded";
            } catch (const http::MalformedPage& e) {
                EXPECT_FALSE(is_retryable(std::current_exception()));
                // The message must name the page that was spoiled; "offset 0" does not match a
                // message about offset 100.
                EXPECT_NE(std::string(e.what()).find("offset " + std::to_string(spoiled)), std::string::npos)
                    << e.what();
            }
            ::testing::internal::GetCapturedStderr();
        }
    }
    // The bounds themselves are pages.
    const auto edges = [](int offset) {
        Json page = page_of(offset, 250, 100);
        if (offset == 0) {
            // A total of 0 is the lowest allowed and the limit of 100 equals the size asked for,
            // so both sit exactly on their bounds. The null link ends the read after this page.
            page["total"] = 0;
            page["next"] = nullptr;
        }
        return page;
    };
    EXPECT_NO_THROW(
        tasks::run_task_loop([&] { return _fetch_all_from_spotify_in_chunks(as_client(edges)); }));
}

}  // namespace
}  // namespace listferry::sync
