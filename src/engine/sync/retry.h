// retry.h: the retry wrapper for the engine's failure-prone network calls, and the paged read of a
// whole Spotify collection.
// repeat_on_request_error runs an asynchronous operation and, when it fails with a transient network
// failure, waits on a fixed schedule (1, 10, 60, 300, 600 s) and runs it again; after the sixth
// failure in a row it prints a report and throws SyncAborted, which is not a std::exception so that
// no ordinary failure handling between here and the top level can swallow it.
// Only transient failures are retried: the HTTP layer's failures (both service clients' included)
// that http::RequestError::is_transient() names: network faults, answers 429/5xx, incomplete
// answers, and TIDAL's throttling; but not a used-up Spotify quota (spotify::QuotaExceeded), which
// lasts hours and must reach the user at once. Any other failure (a 404, a 403, a bad request)
// passes through at once, with no message and no wait; so does any failure of an operation whose
// task has been cancelled (a sibling in gather failed).
// A retry wait is a task sleep (tasks::sleep_for): the other tasks of the loop (other searches, other
// page reads) go on meanwhile, and a cancellation of the waiting task ends the wait at once.
// repeat_tidal_read repeats one TIDAL read alone, in place, on the session's shorter repeat schedule,
// so that a search, a listing or a page that fails in passing costs neither the steps before it nor
// a wait of the retry schedule.
// Threads: the task loop's thread.
#pragma once

#include <asio/cancellation_state.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "engine/ports/tidal_port.h"
#include "engine/type/spotify.h"
#include "platform/console/console.h"
#include "platform/http/http.h"
#include "platform/spotify/client.h"
#include "platform/tasks/repeat_read.h"
#include "platform/tasks/tasks.h"

namespace listferry::sync {

using tasks::Task;

// The stop signal of a run whose retries are spent. Deliberately not a std::exception: only the
// console program's main (exit status 1) and the window's run worker catch it.
struct SyncAborted {
    int exit_status = 1;
};

inline constexpr int DEFAULT_RETRIES = 5;

// Seconds to wait after a failed attempt, by the retries still allowed at that attempt.
std::chrono::seconds retry_wait(int remaining);

// Whether `error` is a failure that a later attempt may cure.
bool is_retryable(const std::exception_ptr& error);

// The readable form of an operation argument in the abort report; never a token or secret.
std::string describe_argument(const Json& value);
std::string describe_argument(const SpotifyTrack& track);
std::string describe_argument(const std::string& value);
std::string describe_argument(const char* value);
std::string describe_argument(long long value);
std::string describe_argument(int value);
std::string describe_argument(const std::shared_ptr<spotify::SpotifyClient>& session);
std::string describe_argument(const TidalSession& session);
std::string describe_argument(const tasks::Semaphore& semaphore);
std::string describe_argument(tasks::Semaphore* semaphore);
template <class R, class... A>
std::string describe_argument(const std::function<R(A...)>&) {
    return "<function>";
}

// "(a, b, c)" from the arguments' readable forms.
template <class... Args>
std::string describe_arguments(const std::tuple<Args...>& args) {
    std::string out = "(";
    bool first = true;
    std::apply(
        [&](const auto&... each) {
            ((out += (first ? "" : ", ") + describe_argument(each), first = false), ...);
        },
        args);
    return out + (sizeof...(Args) == 1 ? ",)" : ")");
}

namespace detail {
// Prints the messages for a failed attempt; throws SyncAborted when `remaining` is 0 (after the
// report). REQUIRES: is_retryable(error).
void report_failure(const std::exception_ptr& error, int remaining, const std::string& arguments);
}  // namespace detail

// Runs `function(args...)` (a coroutine returning Task<R>), started afresh for every attempt, and
// returns the result of the first attempt that completes. Retries only transient failures, at most
// `remaining` times, after a task sleep of retry_wait(remaining); then throws SyncAborted. Once the
// calling task is cancelled, a failure is passed on as it is, also when the cancel ends a wait.
template <class Function, class... Args>
auto repeat_on_request_error(Function function, std::tuple<Args...> args, int remaining = DEFAULT_RETRIES)
    -> std::invoke_result_t<Function, Args...> {
    using TaskType = std::invoke_result_t<Function, Args...>;
    using R = typename TaskType::value_type;
    while (true) {
        std::exception_ptr error;
        try {
            if constexpr (std::is_void_v<R>) {
                co_await std::apply(function, args);
                co_return;
            } else {
                co_return co_await std::apply(function, args);
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (!is_retryable(error)) std::rethrow_exception(error);
        // A cancelled operation (its batch has failed already) is not repeated, reported or waited
        // for: its failure passes on as it is.
        const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none) std::rethrow_exception(error);
        detail::report_failure(error, remaining, describe_arguments(args));
        try {
            co_await tasks::sleep_for(retry_wait(remaining));
        } catch (const asio::system_error&) {
            // The wait was cut short by a cancel: the failure passes on as it is.
            std::rethrow_exception(error);
        }
        --remaining;
    }
}

// Runs the blocking `read` (one TIDAL read of `session`: a search, an album listing, a page) on the
// worker pool, repeated alone in place on the session's repeat schedule (tasks::repeat_read);
// once the schedule is spent, the last failure passes on to the caller's own retries.
template <class Read>
Task<std::invoke_result_t<Read>> repeat_tidal_read(const TidalSession& session, Read read) {
    return tasks::repeat_read(session->repeat_schedule(), std::move(read));
}

// Page reads of one Spotify collection that may be under way at once: the service limits bursts.
inline constexpr long PAGE_READS_IN_FLIGHT = 4;

// Reads a whole paged Spotify collection of tracks on the worker pool: the first page, then the
// other pages, PAGE_READS_IN_FLIGHT at a time. Returns the records in collection order.
// `fetch_function(offset)` must be safe from many threads; the client checks each page (a page that
// is not one fails with http::MalformedPage, which is not retried). A page read that fails in
// passing is repeated alone, as repeat_on_request_error does (the pages read already are kept); any
// other failure ends the read.
Task<std::vector<SpotifyTrack>> _fetch_all_from_spotify_in_chunks(
    std::function<SpotifyTrackPage(int offset)> fetch_function);

// Runs the blocking `read` on the worker pool while holding one of `permits`, which it gives back
// on every way out (a page read of a paged collection, so that few are in flight at once).
template <class T>
Task<T> read_holding_permit(tasks::Semaphore* permits, std::function<T()> read) {
    co_await permits->take();
    T page;
    try {
        page = co_await tasks::run_blocking(std::move(read));
    } catch (...) {
        permits->release();
        throw;
    }
    permits->release();
    co_return page;
}

}  // namespace listferry::sync
