/*
 * Holds the process-wide pool, clock and sleeper and each thread's current loop, and builds the
 * task waits on them. LoopScope installs the LoopState that the stop checks and waits on its
 * thread consult; worker threads touch its job count too, hence the mutex there. sleep_for and
 * Semaphore::take race their own wait against the loop's bell, then look at the stop or the permit
 * to learn what ended it.
 */
#include "platform/tasks/tasks.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <atomic>

namespace listferry::tasks {

namespace {

class RealSleeper final : public Sleeper {
public:
    Task<void> pause(std::chrono::microseconds duration) override { return real_sleep(duration); }
};

// Neither pointer is owned: a replacement must live until it is replaced or no longer used.
std::atomic<const Clock*> current_clock{nullptr};
std::atomic<Sleeper*> current_sleeper{nullptr};

thread_local std::shared_ptr<detail::LoopState> this_thread_loop;

}  // namespace

asio::thread_pool& worker_pool() {
    static auto* pool = new asio::thread_pool(WORKER_POOL_SIZE);  // never destroyed: see header
    return *pool;
}

const Clock& clock() {
    // Loaded once, so that the null test and the use see the same pointer.
    const Clock* replaced = current_clock.load();
    return replaced != nullptr ? *replaced : system_clock();
}

Sleeper& sleeper() {
    static RealSleeper real;
    Sleeper* replaced = current_sleeper.load();
    return replaced != nullptr ? *replaced : real;
}

void set_clock(const Clock* clock) { current_clock = clock; }
void set_sleeper(Sleeper* sleeper) { current_sleeper = sleeper; }

namespace detail {

void LoopState::job_started() {
    std::lock_guard lock(mutex_);
    ++jobs_;
}

void LoopState::job_finished() {
    std::lock_guard lock(mutex_);
    if (--jobs_ == 0) idle_.notify_all();
}

void LoopState::wait_for_jobs() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_ == 0; });
}

std::shared_ptr<LoopState> current_loop() { return this_thread_loop; }

LoopScope::LoopScope(std::shared_ptr<LoopState> state) : previous_(std::move(this_thread_loop)) {
    this_thread_loop = std::move(state);
}

LoopScope::~LoopScope() { this_thread_loop = std::move(previous_); }

}  // namespace detail

Task<void> real_sleep(std::chrono::microseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(duration);
    co_await timer.async_wait(asio::use_awaitable);
}

namespace {

// The loop's stop if it has one that can be asked, else nothing.
detail::LoopState* stoppable_loop() {
    detail::LoopState* state = this_thread_loop.get();
    // An empty token can never be asked, so such a loop takes the plain waits without a bell.
    return state != nullptr && state->bell != nullptr && state->stop.stop_possible() ? state : nullptr;
}

// Ends when the loop's bell rings (its stop is asked).
Task<void> bell_rung(asio::steady_timer* bell) {
    asio::error_code ignored;
    // Cancelling the bell is how it rings, so the resulting error is swallowed, not thrown.
    co_await bell->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

bool stop_requested() {
    const detail::LoopState* state = this_thread_loop.get();
    return state != nullptr && state->stop.stop_requested();
}

void throw_if_stop_requested() {
    if (stop_requested()) throw StopRequested{};
}

Task<void> sleep_for(std::chrono::microseconds duration) {
    using namespace asio::experimental::awaitable_operators;
    detail::LoopState* state = stoppable_loop();
    if (state == nullptr) {
        co_await sleeper().pause(duration);
        co_return;
    }
    // Cancelling the bell wakes only waits already pending; a stop that rang before this sleep has
    // to be caught here.
    throw_if_stop_requested();
    // Whichever ends first cancels the other.
    co_await (sleeper().pause(duration) || bell_rung(state->bell));
    throw_if_stop_requested();
}

Task<void> Semaphore::take() {
    // Newcomers queue behind earlier waiters even if a permit is free, which keeps the order of
    // arrival.
    if (count_ > 0 && waiters_.empty()) {
        --count_;
        co_return;
    }
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    // Never expires by itself: only release(), a stop or a cancellation ends the wait.
    waiter->timer.expires_at(asio::steady_timer::time_point::max());
    waiters_.push_back(waiter);
    asio::error_code ignored;
    if (detail::LoopState* state = stoppable_loop()) {
        using namespace asio::experimental::awaitable_operators;
        if (state->stop.stop_requested()) {
            std::erase(waiters_, waiter);
            throw StopRequested{};
        }
        co_await (waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored)) ||
                  bell_rung(state->bell));
        // A permit granted before the stop was seen is kept, because release() has already taken
        // it off the count; throwing here would lose it.
        if (!waiter->granted && state->stop.stop_requested()) {
            std::erase(waiters_, waiter);
            throw StopRequested{};
        }
    } else {
        co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (!waiter->granted) {
        // Woken by cancellation, not by a permit: leave the queue and end with the cancellation.
        std::erase(waiters_, waiter);
        throw asio::system_error(asio::error::operation_aborted);
    }
}

void Semaphore::release(long n) {
    if (n <= 0) return;
    // With a count of 0, two waiters and n = 3, both are granted and the count ends at 1.
    count_ += n;
    while (count_ > 0 && !waiters_.empty()) {
        auto waiter = waiters_.front();
        waiters_.pop_front();
        --count_;
        // Set before the timer is cancelled, since take() tells a permit from a cancellation by
        // this flag alone. The waiter has left the queue and its permit the count, so no other
        // take() can claim it before the waiter resumes.
        waiter->granted = true;
        waiter->timer.cancel();
    }
}

}  // namespace listferry::tasks
