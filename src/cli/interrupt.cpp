#include "cli/interrupt.h"

#include <unistd.h>

#include <atomic>
#include <chrono>

#include "platform/console/console.h"

namespace listferry::cli {

namespace {

// Ctrl-C presses since the watch began; the handler only counts, and ends the process on the second.
std::atomic<int> presses{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");

extern "C" void on_interrupt(int) {
    if (presses.fetch_add(1) + 1 >= 2) {
        constexpr char message[] = "\nStopped at once.\n";
        (void)!::write(STDERR_FILENO, message, sizeof message - 1);
        ::_exit(INTERRUPTED_STATUS);
    }
}

}  // namespace

InterruptWatch::InterruptWatch() {
    presses = 0;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previous_);
    // The handler may do almost nothing; this thread passes a press on to the run, where it is safe.
    watcher_ = std::jthread([source = source_](const std::stop_token& own) mutable {
        while (!own.stop_requested()) {
            if (presses.load() > 0 && !source.stop_requested()) {
                source.request_stop();
                console::log_line(
                    "\nCtrl-C: stopping after the write under way (press Ctrl-C again to stop at once)");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

InterruptWatch::~InterruptWatch() {
    watcher_.request_stop();
    watcher_.join();
    ::sigaction(SIGINT, &previous_, nullptr);
}

}  // namespace listferry::cli
