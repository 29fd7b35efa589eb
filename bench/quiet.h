// quiet.h: standard output and error sent to /dev/null for a stretch of a benchmark, so that a
// run's long log does not drown the figures.
// Threads: one thread; the whole process's output is redirected while a Quiet lives.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace listferry::bench {

// Sends standard output and error to /dev/null while it lives.
class Quiet {
public:
    Quiet() : out_(dup(1)), err_(dup(2)) {
        std::fflush(stdout);
        std::fflush(stderr);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
    ~Quiet() {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(out_, 1);
        dup2(err_, 2);
        close(out_);
        close(err_);
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    int out_, err_;
};

}  // namespace listferry::bench
