// console.h: the engine's two console outputs. log_line() writes one message to standard output (the
// running log, which the window can divert); ProgressBar draws on standard error only.
// Threads: log_line from any thread (messages never interleave); a ProgressBar from one thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace listferry::console {

// Writes `message`, then the line break as a separate write, to standard output, and flushes.
// Safe from any thread: two messages never interleave.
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
