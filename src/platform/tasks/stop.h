// stop.h: the stop that blocking work answers to. A run's stop reaches the jobs it starts on the
// worker pool through this thread's current stop (run_blocking sets it around each job from its
// loop's stop), so the HTTP layer, the pacers and the repeat waits of the service clients end
// early once a stop is asked, without each call taking a stop of its own.
// Threads: current_stop and StopScope are per thread; wait_unless_stopped on any thread.
#pragma once

#include <chrono>
#include <stop_token>

namespace listferry::tasks {

// This thread's current stop; an empty token (never stops) unless a StopScope set one.
std::stop_token current_stop();

// Makes `stop` this thread's current stop for its lifetime (an empty token: work that must not be
// cut short, such as the writes of a playlist already begun).
class StopScope {
public:
    explicit StopScope(std::stop_token stop);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    std::stop_token previous_;
};

// Blocks this thread for `duration`, or less when `stop` is asked meanwhile. Returns false when it
// ended early for a stop (also when the stop was asked already).
bool wait_unless_stopped(std::chrono::milliseconds duration, const std::stop_token& stop = current_stop());

// Thrown by blocking work that ended early because its stop was asked. Deliberately not a
// std::exception: no ordinary failure handling may take it for a failure of the service.
struct StopRequested {};

}  // namespace listferry::tasks
