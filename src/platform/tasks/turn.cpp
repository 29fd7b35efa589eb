/*
 * Queues callbacks until their turn comes and then replays them in order; a thread-local pointer
 * names the queue in force, and nested scopes swap it and put it back.
 */
#include "platform/tasks/turn.h"

#include <utility>

namespace listferry::tasks {

namespace {
thread_local std::shared_ptr<Turn> this_thread_turn;
}  // namespace

void Turn::report(std::function<void()> report) {
    if (come_) {
        report();
        return;
    }
    kept_.push_back(std::move(report));
}

void Turn::come() {
    // A kept report may make more (a progress callback that logs): they queue behind it.
    while (!kept_.empty()) {
        // Taken off the deque before it runs, since the callback may push onto that deque.
        std::function<void()> next = std::move(kept_.front());
        kept_.pop_front();
        next();
    }
    // Set last: earlier, a nested report would overtake those still waiting.
    come_ = true;
}

Turn* current_turn() { return this_thread_turn.get(); }

TurnScope::TurnScope(std::shared_ptr<Turn> turn) : previous_(std::move(this_thread_turn)) {
    this_thread_turn = std::move(turn);
}

TurnScope::~TurnScope() { this_thread_turn = std::move(previous_); }

void report_in_turn(std::function<void()> report) {
    if (Turn* turn = current_turn()) {
        turn->report(std::move(report));
    } else {
        report();
    }
}

}  // namespace listferry::tasks
