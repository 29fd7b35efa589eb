// repeat_read.h: one read repeated alone, in place, after a failure that may pass, on a schedule of
// waits that its service's client gives; so that a search, a listing or a page that fails in passing
// costs neither the steps before it nor a wait of the run's long retry schedule.
// Threads: the task loop's thread; the read itself runs on the worker pool.
#pragma once

#include <asio/cancellation_state.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

#include "platform/http/http.h"
#include "platform/tasks/tasks.h"

namespace listferry::tasks {

// The waits before the repeats of one read: the next wait after a failure, nothing once spent.
using RepeatWaits = std::function<std::optional<std::chrono::milliseconds>(const http::RequestError&)>;

// Prints that the read that failed with `error` is repeated after `wait`.
void report_repeat(const std::exception_ptr& error, std::chrono::milliseconds wait);

// Runs the blocking `read` on the worker pool and returns its result. A try that fails in passing
// (http::RequestError::is_transient) is repeated alone, started afresh from a copy of `read`, after
// a task sleep of the wait `waits` names, and told in one line; once `waits` names none, the last
// failure passes on to the caller. Other failures pass on at once. Once the calling task is
// cancelled (a sibling in gather failed), a failure passes on as it is, without a wait, also when
// the cancel ends a wait.
template <class Read>
Task<std::invoke_result_t<Read>> repeat_read(RepeatWaits waits, Read read) {
    while (true) {
        std::exception_ptr error;
        std::chrono::milliseconds wait{0};
        try {
            Read job = read;  // each try runs a copy of its own
            co_return co_await run_blocking(std::move(job));
        } catch (const http::RequestError& failure) {
            if (!failure.is_transient()) throw;
            const std::optional<std::chrono::milliseconds> next = waits(failure);
            if (!next) throw;
            error = std::current_exception();
            wait = *next;
        }
        const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none) std::rethrow_exception(error);
        report_repeat(error, wait);
        try {
            co_await sleep_for(wait);
        } catch (const asio::system_error&) {
            std::rethrow_exception(error);
        }
    }
}

}  // namespace listferry::tasks
