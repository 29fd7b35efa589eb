// console.h: the engine's two console outputs. log_line() writes one message to standard output (the
// running log, which the window can divert); ProgressBar draws on standard error only.
// Threads: log_line from any thread (messages never interleave); a ProgressBar from one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace listferry::console {

// Longest message that log_line writes whole. A longer one is cut with a mark: it is no longer for
// reading, and one write of it could be too large for the window's log socket, which drops it whole.
inline constexpr std::size_t LOG_LINE_LIMIT = 16384;

// Writes `message` (cut to LOG_LINE_LIMIT bytes, text::cut_long) to standard output in one write,
// after what stdio holds, then the line break as a separate write. Safe from any thread: two
// messages never interleave. A line of work done ahead of its turn waits for the turn
// (tasks/turn.h).
// The message is written as given: service text in it must have passed text::printable.
void log_line(std::string_view message);

// A console progress bar on standard error: description, count/total, percentage, rate and elapsed
// time, redrawn at most about ten times a second. Nothing is drawn for a total of 0. Closed (final
// line drawn, line ended) by close() or by the destructor, so every exit path closes it.
class ProgressBar {
public:
    ProgressBar(std::string description, long total, std::FILE* out = stderr);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void advance(long by = 1);
    void close();

    [[nodiscard]] long count() const { return count_; }

private:
    void draw(bool final);

    // Set once in the constructor.
    std::string description_;
    long total_;
    std::FILE* out_;
    std::chrono::steady_clock::time_point started_;

    long count_ = 0;
    bool closed_ = false;
    std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace listferry::console
