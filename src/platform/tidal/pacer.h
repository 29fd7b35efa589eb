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
// A throttling answer multiplies the rate by PACE_LOWERING; each PACE_QUIET without one multiplies
// it by PACE_RAISING: quick to back off, slow to come back, as the service's budget is fixed.
inline constexpr double PACE_LOWERING = 0.7;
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
    // most PAUSE_MOST) or, without one, the back-off; the first such answer of a pause lowers the
    // rate (and the first of a run says so in the log). Answers that come in during a pause were
    // sent before it: they may lengthen it, but neither lower the rate nor grow the back-off.
    void throttled(std::optional<std::chrono::seconds> retry_after);

    // The current rate (raised for the quiet stretches until now) and its ceiling, in requests a
    // second.
    [[nodiscard]] double rate();
    [[nodiscard]] double ceiling() const;

private:
    // Raises the rate for the quiet stretches up to `now` and refills the bucket. Lock held.
    void catch_up(TimePoint now);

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
    std::minstd_rand jitter_;                           // guarded by mutex_
};

}  // namespace listferry::tidal
