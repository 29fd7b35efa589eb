// posting.h: how worker threads reach the GUI thread. A GuiPoster queues calls, each carrying copies
// of the values it needs, and runs them later on its target's thread, one at a time and in posting
// order, each after the event handler running at that moment. A flood of calls is run a bounded
// slice per event-loop turn, so the window keeps repainting. Calls posted after close(), or after
// the target is gone, do nothing; the poster never hands a call's result back.
// Threads: post() from any thread; construct and close() on the target's thread. Copies share one
// queue and are safe to pass to other threads.
#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace listferry::gui {

class GuiPoster {
public:
    // A poster whose calls run on `target`'s thread while `target` lives. REQUIRES: the target's thread.
    explicit GuiPoster(QObject* target);

    // Queues `call`. Callable from any thread.
    void post(std::function<void()> call) const;

    // Drops queued calls and makes every later post do nothing. Target's thread only.
    void close() const;

    // How long one event-loop turn may spend running queued calls before yielding.
    static constexpr std::chrono::milliseconds SLICE{12};

private:
    struct Queue {
        explicit Queue(QObject* target) : receiver(target), alive(target) {}

        // Set once in the constructor. `receiver` is only handed to Qt while `open` holds (the
        // owner closes the queue before the target goes); `alive` is tested on its thread only.
        QObject* const receiver;
        const QPointer<QObject> alive;

        std::mutex mutex;
        std::deque<std::function<void()>> calls;  // guarded by mutex
        bool scheduled = false;                   // guarded by mutex: a drain is in Qt's queue
        bool open = true;                         // guarded by mutex
    };

    static void schedule(const std::shared_ptr<Queue>& queue);  // REQUIRES: queue->mutex held
    static void drain(const std::shared_ptr<Queue>& queue);     // target's thread

    std::shared_ptr<Queue> m_queue;
};

}  // namespace listferry::gui
