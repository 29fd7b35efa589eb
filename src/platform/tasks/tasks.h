// tasks.h: the task runtime. A task loop is an Asio io_context run on the calling thread until its
// top task ends; tasks are C++20 coroutines (Task<T>). Blocking jobs (page requests, searches) run on
// one process-wide worker pool and resume their task on its loop. Time is read through a replaceable
// clock and waited through a replaceable sleeper, so tests run retry and rate schedules on virtual
// time.
// A loop may be given a stop: once it is asked, its waits (sleep_for, Semaphore::take) end at once
// with StopRequested, and the blocking jobs it started see it as their thread's current stop
// (stop.h), so their requests and waits end early too.
// Threads: run_task_loop on any thread (one loop per call); tasks of a loop run on its thread only;
// Semaphore, gather and start belong to one loop. set_clock/set_sleeper while no loop runs.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/tasks/stop.h"
#include "platform/tasks/turn.h"
#include "platform/time/clock.h"

namespace listferry::tasks {

template <class T = void>
using Task = asio::awaitable<T>;

// Threads of the process-wide worker pool.
inline constexpr std::size_t WORKER_POOL_SIZE = 16;

// The process-wide worker pool; never torn down, so a process may end while jobs still run.
asio::thread_pool& worker_pool();

// How tasks wait: pause() is a task sleep, so the other tasks of its loop go on meanwhile. A
// cancellation of the sleeping task ends it at once, with asio::system_error (operation_aborted).
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual Task<void> pause(std::chrono::microseconds duration) = 0;
};

// The current clock (the system's local wall clock unless replaced).
const Clock& clock();
// The current sleeper (real waits unless replaced).
Sleeper& sleeper();
// Replace for tests; nullptr restores the real one.
void set_clock(const Clock* clock);
void set_sleeper(Sleeper* sleeper);

namespace detail {

// What one task loop shares with the worker jobs it started, so teardown can wait for them.
class LoopState {
public:
    explicit LoopState(std::stop_token stop_token = {}) : stop(std::move(stop_token)) {}

    // The loop's stop; set once, before the loop runs.
    const std::stop_token stop;
    // Expires never; cancelled on the loop's thread once the stop is asked. Set while the loop runs.
    asio::steady_timer* bell = nullptr;

    void job_started();
    void job_finished();
    void wait_for_jobs();

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    long jobs_ = 0;  // guarded by mutex_
};

std::shared_ptr<LoopState> current_loop();

// Makes `state` the current loop of this thread for its lifetime.
class LoopScope {
public:
    explicit LoopScope(std::shared_ptr<LoopState> state);
    ~LoopScope();
    LoopScope(const LoopScope&) = delete;
    LoopScope& operator=(const LoopScope&) = delete;

private:
    std::shared_ptr<LoopState> previous_;
};

// Whether `error` is a stop signal: a failure that is not a std::exception.
inline bool is_stop_signal(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception&) {
        return false;
    } catch (...) {
        return true;
    }
}

template <class T>
struct Outcome {
    std::exception_ptr error;
    std::optional<T> value;
};
template <>
struct Outcome<void> {
    std::exception_ptr error;
};

}  // namespace detail

// Runs the task made by `make_task()` on a fresh loop on the calling thread until it ends; then
// stops the loop (other tasks of it, such as a releaser, end unfinished), waits for worker jobs the
// loop started, and tears it down. Returns the task's result or rethrows its failure (of any type).
// Once `stop` (by default this thread's current stop) is asked, the loop's waits and its jobs'
// requests end early (see above).
template <class MakeTask>
auto run_task_loop(MakeTask make_task, std::stop_token stop = current_stop()) {
    using TaskType = std::invoke_result_t<MakeTask>;
    using T = typename TaskType::value_type;
    detail::Outcome<T> outcome;
    {
        auto state = std::make_shared<detail::LoopState>(std::move(stop));
        detail::LoopScope scope(state);
        asio::io_context loop(1);
        asio::steady_timer bell(loop, asio::steady_timer::time_point::max());
        state->bell = &bell;
        // Asked from any thread: the bell is rung on the loop's own thread.
        std::stop_callback ring(state->stop,
                                [&loop, &bell] { asio::post(loop, [&bell] { bell.cancel(); }); });
        if constexpr (std::is_void_v<T>) {
            asio::co_spawn(loop, make_task(), [&](const std::exception_ptr& error) {
                outcome.error = error;
                loop.stop();
            });
        } else {
            asio::co_spawn(loop, make_task(), [&](const std::exception_ptr& error, T value) {
                outcome.error = error;
                if (!error) outcome.value.emplace(std::move(value));
                loop.stop();
            });
        }
        loop.run();
        state->wait_for_jobs();
    }  // the loop and the frames of unfinished tasks go here
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
}

namespace detail {

// The Asio initiation of run_blocking: runs the job on the pool and completes on the task's loop.
// (A plain function object, so no closure temporary ever lives across a co_await: g++ 12 destroys
// closure arguments of coroutines twice there.)
template <class Job, class R>
struct BlockingInitiation {
    std::shared_ptr<LoopState> state;

    template <class Handler>
    void operator()(Handler handler, Job work) const {
        state->job_started();
        asio::post(
            worker_pool(), [work = std::move(work), handler = std::move(handler), state = state]() mutable {
                std::exception_ptr error;
                if constexpr (std::is_void_v<R>) {
                    {
                        Job job = std::move(work);  // its captures go before the loop hears of the end
                        const StopScope stop_scope(state->stop);
                        try {
                            job();
                        } catch (...) {
                            error = std::current_exception();
                        }
                    }
                    auto executor = asio::get_associated_executor(handler);
                    asio::post(executor, [handler = std::move(handler), error]() mutable {
                        std::move(handler)(error);
                    });
                } else {
                    std::optional<R> result;
                    {
                        Job job = std::move(work);  // its captures go before the loop hears of the end
                        const StopScope stop_scope(state->stop);
                        try {
                            result.emplace(job());
                        } catch (...) {
                            error = std::current_exception();
                        }
                    }
                    auto executor = asio::get_associated_executor(handler);
                    asio::post(executor,
                               [handler = std::move(handler), error, result = std::move(result)]() mutable {
                                   std::move(handler)(error, std::move(result));
                               });
                }
                state->job_finished();
            });
    }
};

template <class R>
struct BlockingSignature {
    using type = void(std::exception_ptr, std::optional<R>);
};
template <>
struct BlockingSignature<void> {
    using type = void(std::exception_ptr);
};

template <class R>
Task<R> unwrap(Task<std::optional<R>> pending) {
    std::optional<R> value = co_await std::move(pending);
    co_return std::move(*value);
}

}  // namespace detail

// Runs the blocking `job` on the worker pool and resumes on the calling task's loop with its result
// (or its failure). REQUIRES: awaited from a task of a loop started by run_task_loop.
// Pass a named job (`auto job = [..] {..}; co_await run_blocking(std::move(job));`): g++ 12 destroys
// a closure temporary that appears inside a co_await expression twice, freeing its captures early.
template <class Job, class R = std::invoke_result_t<Job>>
Task<R> run_blocking(Job job) {
    detail::BlockingInitiation<Job, R> initiation{detail::current_loop()};
    if constexpr (std::is_void_v<R>) {
        return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
            std::move(initiation), asio::use_awaitable, std::move(job));
    } else {
        return detail::unwrap<R>(
            asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<R>)>(
                std::move(initiation), asio::use_awaitable, std::move(job)));
    }
}

// A task sleep through the current sleeper; other tasks of the loop go on meanwhile. Ends at once
// with StopRequested when the loop's stop is asked (also when it was asked before).
Task<void> sleep_for(std::chrono::microseconds duration);

// Whether the current loop's stop has been asked. REQUIRES: called on a loop's thread.
bool stop_requested();
// Throws StopRequested when the current loop's stop has been asked.
void throw_if_stop_requested();

// A task sleep on the loop's real timer (the default sleeper's pause).
Task<void> real_sleep(std::chrono::microseconds duration);

// A counting semaphore without an upper bound. take() waits while the count is zero; release(n)
// raises it by n and wakes as many waiters, in the order they came. A waiting take() ends with
// StopRequested when the loop's stop is asked. Threads: its loop's only.
class Semaphore {
public:
    explicit Semaphore(long initial) : count_(initial) {}
    Task<void> take();
    void release(long n = 1);
    [[nodiscard]] long count() const { return count_; }
    [[nodiscard]] std::size_t waiting() const { return waiters_.size(); }

private:
    struct Waiter {
        explicit Waiter(const asio::any_io_executor& executor) : timer(executor) {}
        asio::steady_timer timer;
        bool granted = false;
    };
    long count_;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

namespace detail {

// What with_background shares with the completion handler of its background task. The handler
// holds it too: the stop signal holds the task's cancellation state, so it must live as long as the
// task does.
struct BackgroundState {
    explicit BackgroundState(const asio::any_io_executor& executor) : ended(executor) {
        ended.expires_at(asio::steady_timer::time_point::max());
    }
    asio::cancellation_signal stop;
    asio::steady_timer ended;  // cancelled when the background task has ended
    bool running = true;
    bool stopping = false;
    std::exception_ptr failure;  // the background task's own failure, before it was asked to stop
};

}  // namespace detail

// Runs `body` while `background` runs beside it on the same loop, and returns the body's result or
// rethrows its failure. On every way out the background task is stopped (cancelled at its next wait)
// and awaited first, so it never outlives what the caller's frame lends it. A failure that ends the
// background task before it was asked to stop is passed on once the body has succeeded.
// REQUIRES: awaited from a task of a loop started by run_task_loop.
template <class T>
Task<T> with_background(Task<void> background, Task<T> body) {
    auto executor = co_await asio::this_coro::executor;
    auto state = std::make_shared<detail::BackgroundState>(executor);
    asio::co_spawn(executor, std::move(background),
                   asio::bind_cancellation_slot(state->stop.slot(), [state](const std::exception_ptr& error) {
                       if (error && !state->stopping) state->failure = error;
                       state->running = false;
                       state->ended.cancel();
                   }));

    std::exception_ptr body_failure;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(body);
            result.emplace(true);
        } else {
            result.emplace(co_await std::move(body));
        }
    } catch (...) {
        body_failure = std::current_exception();
    }
    state->stopping = true;
    state->stop.emit(asio::cancellation_type::all);
    while (state->running) {
        asio::error_code ignored;
        co_await state->ended.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (body_failure) std::rethrow_exception(body_failure);
    if (state->failure) std::rethrow_exception(state->failure);
    if constexpr (!std::is_void_v<T>) co_return std::move(*result);
}

// Runs all `tasks` at once on the calling loop and returns their results in list order. The first
// failure cancels the others (each ends at its next wait) and is the one passed on, after they ended;
// except that a stop signal (a failure that is not a std::exception) passes on in place of an
// ordinary failure that came before it, so that it is never lost.
template <class T>
Task<std::vector<T>> gather(std::vector<Task<T>> tasks) {
    auto executor = co_await asio::this_coro::executor;
    struct State {
        explicit State(const asio::any_io_executor& e, std::size_t n)
            : done(e), results(n), signals(n), pending(n) {
            done.expires_at(asio::steady_timer::time_point::max());
        }
        asio::steady_timer done;
        std::vector<std::optional<T>> results;
        std::vector<asio::cancellation_signal> signals;
        std::size_t pending;
        std::exception_ptr first_error;
    };
    auto state = std::make_shared<State>(executor, tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        asio::co_spawn(executor, std::move(tasks[i]),
                       asio::bind_cancellation_slot(
                           state->signals[i].slot(), [state, i](const std::exception_ptr& error, T value) {
                               if (error) {
                                   if (!state->first_error) {
                                       state->first_error = error;
                                       for (std::size_t j = 0; j < state->signals.size(); ++j)
                                           if (j != i) state->signals[j].emit(asio::cancellation_type::all);
                                   } else if (detail::is_stop_signal(error) &&
                                              !detail::is_stop_signal(state->first_error)) {
                                       state->first_error = error;
                                   }
                               } else {
                                   state->results[i].emplace(std::move(value));
                               }
                               if (--state->pending == 0) state->done.cancel();
                           }));
    }
    if (state->pending > 0) {
        asio::error_code ignored;
        co_await state->done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (state->first_error) std::rethrow_exception(state->first_error);
    std::vector<T> out;
    out.reserve(state->results.size());
    for (auto& r : state->results) out.push_back(std::move(*r));
    co_return out;
}

namespace detail {

// An executor that runs every function of `Inner` with `turn` as the thread's current turn
// (turn.h), so that a task spawned on it, and every task that one spawns, works in that turn.
template <class Inner>
class TurnExecutor {
public:
    TurnExecutor(Inner inner, std::shared_ptr<Turn> turn) noexcept
        : inner_(std::move(inner)), turn_(std::move(turn)) {}

    template <class Property>
    auto query(const Property& property) const
        -> std::enable_if_t<asio::can_query<const Inner&, Property>::value,
                            typename asio::query_result<const Inner&, Property>::type> {
        return asio::query(inner_, property);
    }

    template <class Property>
    auto require(const Property& property) const -> std::enable_if_t<
        asio::can_require<const Inner&, Property>::value,
        TurnExecutor<std::decay_t<typename asio::require_result<const Inner&, Property>::type>>> {
        return {asio::require(inner_, property), turn_};
    }

    template <class Property>
    auto prefer(const Property& property) const -> std::enable_if_t<
        asio::can_prefer<const Inner&, Property>::value,
        TurnExecutor<std::decay_t<typename asio::prefer_result<const Inner&, Property>::type>>> {
        return {asio::prefer(inner_, property), turn_};
    }

    template <class Function>
    void execute(Function function) const {
        inner_.execute([turn = turn_, function = std::move(function)]() mutable {
            const TurnScope scope(turn);
            std::move(function)();
        });
    }

    friend bool operator==(const TurnExecutor& a, const TurnExecutor& b) noexcept {
        return a.inner_ == b.inner_ && a.turn_ == b.turn_;
    }
    friend bool operator!=(const TurnExecutor& a, const TurnExecutor& b) noexcept { return !(a == b); }

private:
    Inner inner_;
    std::shared_ptr<Turn> turn_;
};

template <class T>
struct StartedState {
    explicit StartedState(const asio::any_io_executor& executor) : ended(executor) {
        ended.expires_at(asio::steady_timer::time_point::max());
    }
    asio::steady_timer ended;  // cancelled when the task has ended
    bool running = true;
    Outcome<T> outcome;
};

}  // namespace detail

// A task started on its own (see start()), whose end another task takes later.
template <class T>
class Started {
public:
    explicit Started(std::shared_ptr<detail::StartedState<T>> state) : state_(std::move(state)) {}

    [[nodiscard]] bool running() const { return state_->running; }

    // Waits for the task's end (a stop does not cut this wait short: the task itself ends at it) and
    // returns its result or rethrows its failure. Once only.
    Task<T> result() const { return take(state_); }

private:
    static Task<T> take(std::shared_ptr<detail::StartedState<T>> state) {
        while (state->running) {
            asio::error_code ignored;
            co_await state->ended.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
        if (state->outcome.error) std::rethrow_exception(state->outcome.error);
        if constexpr (!std::is_void_v<T>) co_return std::move(*state->outcome.value);
    }

    std::shared_ptr<detail::StartedState<T>> state_;
};

// Starts `task` on the calling loop beside the caller and returns at once. With a `turn`, the task
// and every task it starts work in that turn: their reports wait for it (turn.h). The loop's stop
// reaches it as any task of the loop. Take its end with result() before the loop's top task ends
// (an unfinished task ends with the loop, unwound at no wait).
// REQUIRES: awaited from a task of a loop started by run_task_loop.
template <class T>
Task<Started<T>> start(Task<T> task, std::shared_ptr<Turn> turn = nullptr) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto state = std::make_shared<detail::StartedState<T>>(executor);
    const detail::TurnExecutor<asio::any_io_executor> in_turn(executor, std::move(turn));
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(in_turn, std::move(task), [state](const std::exception_ptr& error) {
            state->outcome.error = error;
            state->running = false;
            state->ended.cancel();
        });
    } else {
        asio::co_spawn(in_turn, std::move(task), [state](const std::exception_ptr& error, T value) {
            state->outcome.error = error;
            if (!error) state->outcome.value.emplace(std::move(value));
            state->running = false;
            state->ended.cancel();
        });
    }
    co_return Started<T>(std::move(state));
}

}  // namespace listferry::tasks
