// interrupt.h: Ctrl-C in the console program. While an InterruptWatch lives, the first SIGINT asks
// the run to stop at its next safe point (through the stop token it hands out) and says so; a second
// one ends the process at once with status 130.
// Threads: made and destroyed on the program's thread, one at a time; the signal may arrive on any
// thread, and a watcher thread of its own passes it on to the stop token.
#pragma once

#include <csignal>
#include <stop_token>
#include <thread>

namespace listferry::cli {

inline constexpr int INTERRUPTED_STATUS = 130;

class InterruptWatch {
public:
    // Installs the SIGINT handler (the previous one comes back on destruction).
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Asked for after the first Ctrl-C.
    [[nodiscard]] std::stop_token token() const { return source_.get_token(); }

private:
    // Set once in the constructor.
    std::stop_source source_;
    struct sigaction previous_ {};
    std::jthread watcher_;
};

}  // namespace listferry::cli
