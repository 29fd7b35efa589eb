// workers.h: the window's background threads. Each connection attempt and each run gets a detached
// thread of its own that nothing waits for; it reaches the window only by posting (posting.h).
// A count of the live ones lets main end the process at once when the window is closed while a
// worker is still busy, instead of running destructors under it.
// Threads: startWorker and liveWorkers from any thread; runUntilClosed on the main thread.
#pragma once

#include <functional>

class QApplication;

namespace listferry::gui {

// Runs `body` on a new detached thread. `body` must catch its own failures.
void startWorker(std::function<void()> body);

// Workers started and not yet finished.
int liveWorkers();

// Runs the event loop until the window closes and returns its exit code. If workers are still
// running then, flushes standard output and error and ends the process with that code at once,
// without destructors or exit handlers, so no live worker loses what it is using.
int runUntilClosed(QApplication& app);

}  // namespace listferry::gui
