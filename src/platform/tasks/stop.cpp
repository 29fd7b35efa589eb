/*
 * Keeps one stop token per thread, swapped in and put back by StopScope, and blocks a thread in a
 * wait that a token can end.
 */
#include "platform/tasks/stop.h"

#include <condition_variable>
#include <mutex>

namespace listferry::tasks {

namespace {
thread_local std::stop_token this_thread_stop;
}  // namespace

std::stop_token current_stop() { return this_thread_stop; }

StopScope::StopScope(std::stop_token stop) : previous_(std::move(this_thread_stop)) {
    this_thread_stop = std::move(stop);
}

StopScope::~StopScope() { this_thread_stop = std::move(previous_); }

bool wait_unless_stopped(std::chrono::milliseconds duration, const std::stop_token& stop) {
    if (stop.stop_requested()) return false;
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // Nothing but the stop wakes it early: nobody notifies `woken`.
    woken.wait_for(lock, stop, duration, [] { return false; });
    // The predicate never holds, so the token is asked instead; a stop that comes just as the time
    // runs out also gives false.
    return !stop.stop_requested();
}

}  // namespace listferry::tasks
