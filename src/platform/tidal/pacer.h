// pacer.h: the pace of one TIDAL session's API requests. Every request takes a token from one
// bucket first, so searches, listings, reads and writes of all worker threads share one budget.
// TIDAL allows about 4 requests a second with short bursts; the rate starts at the run's rate
// limit and learns the rest from the service: a throttling answer (429, or a search's throttling
// 400) pauses every request of the session for its Retry-After (or a growing back-off with jitter)
// and lowers the rate for the rest of the run; a quiet stretch raises it again slowly, never above
// the run's limit. The pacer never repeats a request itself: the throttled request's failure still
// goes to its caller's repeats, which meet the shared pause on their next try.
// Waits block the calling thread and end early on this thread's current stop (tasks::current_stop),
// which then throws tasks::StopRequested.
// Threads: every method from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <stop_token>
#include <string_view>

namespace listferry::tidal {

// Requests a second before a run names its rate limit (the engine's default limit).
inline constexpr double DEFAULT_PACE = 10;
// Tokens the bucket holds at most: what may go at once after an idle spell. Small, so that a run
// starting (or resuming after a pause) with several workers does not send a burst TIDAL refuses;
// three lets the engine's smallest concurrency start together.
inline constexpr double PACE_BURST = 3;
// The rate is never lowered below this (nor above the run's limit).
inline constexpr double PACE_FLOOR = 0.5;
// A throttling answer multiplies the rate by PACE_LOWERING, once a pause, when the throttling
// answers of the last PACE_WINDOW are at least PACE_REFUSALS and PACE_SHARE of the requests sent in
// it: a rate above the budget draws refusals by the dozen, while a 429 now and then (one request in
// a hundred) is the service's passing trouble, which the pause alone answers. Each PACE_QUIET
// without a throttling answer multiplies the rate by PACE_RAISING: quick to back off, slow to come
// back, as the service's budget is fixed.
inline constexpr double PACE_LOWERING = 0.7;
inline constexpr std::chrono::seconds PACE_WINDOW{10};
inline constexpr std::size_t PACE_REFUSALS = 2;
inline constexpr double PACE_SHARE = 0.05;
inline constexpr double PACE_RAISING = 1.1;
inline constexpr std::chrono::seconds PACE_QUIET{30};
// The pause after a throttling answer without Retry-After: 1 s, doubling with each further one up
// to BACKOFF_MOST, plus up to a quarter of it at random so that clients do not come back together.
// The doubling starts again after PACE_QUIET without a throttling answer.
inline constexpr std::chrono::seconds BACKOFF_FIRST{1};
inline constexpr std::chrono::seconds BACKOFF_MOST{16};
// A Retry-After longer than this pauses only this long; the caller's repeats decide the rest.
inline constexpr std::chrono::seconds PAUSE_MOST{60};

class Pacer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // The time now.
    using Now = std::function<TimePoint()>;
    // Blocks for the duration, or less when the stop is asked: false then.
    using Wait = std::function<bool(std::chrono::milliseconds, const std::stop_token&)>;
    using Log = std::function<void(std::string_view)>;

    // Empty functions: the steady clock, tasks::wait_unless_stopped and console::log_line.
    explicit Pacer(Now now = {}, Wait wait = {}, Log log = {});

    // Starts a run whose rate limit is `rate_limit` requests a second (DEFAULT_PACE when it is not
    // a number above 0): the rate and its ceiling become that, the bucket is full, any pause and
    // back-off are forgotten, and the slowing down may be told once again.
    void start_run(double rate_limit);

    // Takes a token, waiting while the session is paused or the bucket is empty.
    // Throws tasks::StopRequested when this thread's current stop is asked (before or meanwhile).
    void take();

    // The service answered a request with throttling: pauses every request for `retry_after` (at
    // most PAUSE_MOST) or, without one, the back-off; it lowers the rate once a pause when the
    // refusals are many (PACE_SHARE above), and the first lowering of a run says so in the log.
    // Answers that come in during a pause were sent before it: they may lengthen it and count as
    // refusals, but do not grow the back-off.
    void throttled(std::optional<std::chrono::seconds> retry_after);

    // The current rate (raised for the quiet stretches until now) and its ceiling, in requests a
    // second.
    [[nodiscard]] double rate();
    [[nodiscard]] double ceiling() const;

private:
    // Raises the rate for the quiet stretches up to `now` and refills the bucket. Lock held.
    void catch_up(TimePoint now);
    // Drops the requests and refusals older than `oldest`. Lock held.
    void forget_before(TimePoint oldest);

    // Set once in the constructor.
    Now now_;
    Wait wait_;
    Log log_;

    mutable std::mutex mutex_;
    double ceiling_ = DEFAULT_PACE;                     // guarded by mutex_
    double rate_ = DEFAULT_PACE;                        // guarded by mutex_
    double tokens_ = PACE_BURST;                        // guarded by mutex_
    TimePoint refilled_{};                              // guarded by mutex_; may lie in the future
    TimePoint paused_until_{};                          // guarded by mutex_
    TimePoint rate_changed_{};                          // guarded by mutex_
    std::optional<TimePoint> last_throttled_{};         // guarded by mutex_
    std::chrono::milliseconds backoff_{BACKOFF_FIRST};  // guarded by mutex_
    bool told_ = false;                                 // guarded by mutex_
    bool lowered_this_pause_ = false;                   // guarded by mutex_
    std::deque<TimePoint> sent_;                        // guarded by mutex_; within PACE_WINDOW
    std::deque<TimePoint> refused_;                     // guarded by mutex_; within PACE_WINDOW
    std::minstd_rand jitter_;                           // guarded by mutex_
};

}  // namespace listferry::tidal
