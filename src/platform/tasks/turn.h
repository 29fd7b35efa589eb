// turn.h: reports held back until their turn. Work done ahead of its turn (a playlist read and
// searched while the one before it is written) keeps what it would show the user, its log lines and
// any other report, in a Turn; when the turn comes the kept reports run in the order they were made,
// and later ones run at once. A report goes through report_in_turn, which runs it at once unless
// this thread works in a turn that has not come yet.
// Threads: a Turn and the current turn belong to one loop's thread (tasks.h: start() sets the
// current turn around every step of the tasks it runs in one); worker jobs have no turn, so their
// reports run at once.
#pragma once

#include <deque>
#include <functional>
#include <memory>

namespace listferry::tasks {

class Turn {
public:
    // Runs `report` now when the turn has come, else keeps it for then.
    void report(std::function<void()> report);
    // The turn has come: runs the kept reports in order (also those they make meanwhile), then
    // every later one at once.
    void come();
    [[nodiscard]] bool has_come() const { return come_; }

private:
    std::deque<std::function<void()>> kept_;
    bool come_ = false;
};

// The turn this thread works in, or nullptr.
Turn* current_turn();

// Makes `turn` (may be null: no turn) this thread's current turn for its lifetime.
class TurnScope {
public:
    explicit TurnScope(std::shared_ptr<Turn> turn);
    ~TurnScope();
    TurnScope(const TurnScope&) = delete;
    TurnScope& operator=(const TurnScope&) = delete;

private:
    std::shared_ptr<Turn> previous_;
};

// Runs `report` in the current turn: now when there is none or it has come, else when it comes.
void report_in_turn(std::function<void()> report);

}  // namespace listferry::tasks
