/*
 * Paces requests with a token bucket shared by all threads of a session. take() spends a token or
 * waits for one, and throttled() feeds refusals back by setting a shared pause and, when they are
 * many, lowering the refill rate. catch_up() applies elapsed time lazily, so no timer thread is
 * needed. The changing state is guarded by mutex_, but waiting and logging happen with it
 * released.
 */
#include "platform/tidal/pacer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/console/console.h"
#include "platform/tasks/stop.h"

namespace listferry::tidal {

namespace {

using Seconds = std::chrono::duration<double>;

// A wait of at least a millisecond, rounded up, so that a loop waiting for a token never spins.
std::chrono::milliseconds whole_millis(std::chrono::steady_clock::duration d) {
    // Rounding up keeps a thread from waking just before its token is due: 250.2 ms becomes 251
    // ms.
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(d), std::chrono::milliseconds(1));
}

}  // namespace

Pacer::Pacer(Now now, Wait wait, Log log)
    : now_(now ? std::move(now) : Now([] { return std::chrono::steady_clock::now(); })),
      wait_(wait ? std::move(wait) : Wait([](std::chrono::milliseconds d, const std::stop_token& stop) {
          return tasks::wait_unless_stopped(d, stop);
      })),
      log_(log ? std::move(log) : Log([](std::string_view line) { console::log_line(line); })),
      jitter_(std::random_device{}()) {
    const TimePoint start = now_();
    refilled_ = start;
    rate_changed_ = start;
}

void Pacer::start_run(double rate_limit) {
    // Zero, negative, NaN and infinite limits all become DEFAULT_PACE; a rate of zero would break
    // the division in take().
    const double limit = rate_limit > 0 && std::isfinite(rate_limit) ? rate_limit : DEFAULT_PACE;
    std::lock_guard lock(mutex_);
    const TimePoint now = now_();
    ceiling_ = limit;
    rate_ = limit;
    tokens_ = PACE_BURST;
    refilled_ = now;
    paused_until_ = TimePoint{};
    rate_changed_ = now;
    last_throttled_.reset();
    backoff_ = BACKOFF_FIRST;
    told_ = false;
    lowered_this_pause_ = false;
    sent_.clear();
    refused_.clear();
}

void Pacer::catch_up(TimePoint now) {
    // Each quiet stretch since the last change raises the rate a step, up to the ceiling.
    while (rate_ < ceiling_ && now - rate_changed_ >= PACE_QUIET) {
        // With a ceiling of 10 and a rate of 7, 65 quiet seconds give two steps, 7.7 and then
        // 8.47. rate_changed_ moves by 60 s, so the other 5 s count towards the next step.
        rate_ = std::min(ceiling_, rate_ * PACE_RAISING);
        rate_changed_ += PACE_QUIET;
    }
    // During a pause refilled_ lies ahead of now, and nothing is credited. Otherwise half a second
    // at 4 a second adds 2 tokens, up to PACE_BURST.
    if (now > refilled_) {
        tokens_ = std::min(PACE_BURST, tokens_ + Seconds(now - refilled_).count() * rate_);
        refilled_ = now;
    }
}

void Pacer::take() {
    const std::stop_token stop = tasks::current_stop();
    std::unique_lock lock(mutex_);
    while (true) {
        if (stop.stop_requested()) throw tasks::StopRequested{};
        const TimePoint now = now_();
        std::chrono::steady_clock::duration wait{};
        // Checked before the bucket, so tokens left over cannot be spent during a pause.
        if (now < paused_until_) {
            wait = paused_until_ - now;
        } else {
            catch_up(now);
            if (tokens_ >= 1) {
                tokens_ -= 1;
                sent_.push_back(now);
                forget_before(now - PACE_WINDOW);
                return;
            }
            // The time until the bucket holds one whole token: with 0.2 tokens at 4 a second, 0.8
            // / 4 = 200 ms.
            wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                Seconds((1 - tokens_) / rate_));
        }
        // Others must be able to take tokens or report throttling meanwhile. The loop then looks
        // at everything afresh, since the token may be gone or the pause longer.
        lock.unlock();
        const bool waited = wait_(whole_millis(wait), stop);
        lock.lock();
        if (!waited) throw tasks::StopRequested{};
    }
}

void Pacer::throttled(std::optional<std::chrono::seconds> retry_after) {
    std::string message;
    {
        std::lock_guard lock(mutex_);
        const TimePoint now = now_();
        const bool during_pause = now < paused_until_;
        // Compared before last_throttled_ is overwritten, as the quiet time is measured from the
        // previous refusal.
        if (last_throttled_ && now - *last_throttled_ >= PACE_QUIET) backoff_ = BACKOFF_FIRST;
        last_throttled_ = now;
        std::chrono::milliseconds pause{0};
        if (retry_after && retry_after->count() > 0) {
            // A Retry-After of 120 s pauses for 60 s; one of zero counts as absent.
            pause = std::min<std::chrono::milliseconds>(*retry_after, PAUSE_MOST);
        } else if (!during_pause) {
            // With a back-off of 4 s the spread is 0 to 1000 ms, so the pause is 4 to 5 s and the
            // next back-off 8 s.
            const auto spread = std::uniform_int_distribution<long long>(0, backoff_.count() / 4)(jitter_);
            pause = backoff_ + std::chrono::milliseconds(spread);
            backoff_ = std::min<std::chrono::milliseconds>(backoff_ * 2, BACKOFF_MOST);
        }
        refused_.push_back(now);
        forget_before(now - PACE_WINDOW);
        if (!during_pause) lowered_this_pause_ = false;
        // Two refusals against 30 sent requests are enough (the share asks for 1.5); against 50
        // they are not (2.5).
        const bool many =
            refused_.size() >= PACE_REFUSALS &&
            static_cast<double>(refused_.size()) >= PACE_SHARE * static_cast<double>(sent_.size());
        if (many && !lowered_this_pause_) {
            lowered_this_pause_ = true;
            // Time already passed is settled at the old rate first, because rate_changed_ is reset
            // below.
            catch_up(now);
            // A rate of 10 drops to 7, and 0.6 stops at 0.5; with a ceiling of 0.3 the floor is
            // 0.3 too.
            rate_ = std::max(std::min(PACE_FLOOR, ceiling_), rate_ * PACE_LOWERING);
            rate_changed_ = now;
            if (!told_) {
                told_ = true;
                char rate[32];
                std::snprintf(rate, sizeof rate, "%.1f", rate_);
                message = std::string("⚠️  TIDAL asked us to slow down: pacing requests at ") + rate +
                          " a second";
            }
        }
        // The later end wins, so a short Retry-After never cuts a running pause, and a pause of 0
        // changes nothing.
        paused_until_ = std::max(paused_until_, now + pause);
        // After the pause one request may go at once, the next ones at the (lowered) rate.
        tokens_ = 1;
        // Refilling starts when the pause ends, or the paused time would fill the bucket. At 4 a
        // second, the second request follows about 250 ms after the first.
        refilled_ = std::max(refilled_, paused_until_);
    }
    // Logged after the lock is released, so slow output does not hold up threads in take().
    if (!message.empty()) log_(message);
}

void Pacer::forget_before(TimePoint oldest) {
    while (!sent_.empty() && sent_.front() < oldest) sent_.pop_front();
    while (!refused_.empty() && refused_.front() < oldest) refused_.pop_front();
}

double Pacer::rate() {
    std::lock_guard lock(mutex_);
    catch_up(now_());
    return rate_;
}

double Pacer::ceiling() const {
    std::lock_guard lock(mutex_);
    return ceiling_;
}

}  // namespace listferry::tidal
