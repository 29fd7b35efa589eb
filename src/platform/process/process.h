// process.h: starting another program of the user's system (systemctl, notify-send) and waiting for
// it, without a shell, so that no argument is ever read as shell syntax.
// Threads: any thread.
#pragma once

#include <string>
#include <vector>

namespace listferry::process {

// Runs argv[0], looked up on PATH, with the other arguments, its input from /dev/null and its output
// discarded; waits for it. Its exit status, or -1 when it cannot start or does not exit normally.
int run_quietly(const std::vector<std::string>& argv);

}  // namespace listferry::process
