// program.h: the console program as a function, so tests can run it in-process.
// Threads: the calling thread runs the whole program; it must not be running a task loop.
#pragma once

#include <string>
#include <vector>

namespace listferry::cli {

// Runs `listferry-sync` with `args` (without the program name) and returns its exit status:
// 0 all synced; 1 retries spent, the Spotify login refused, or a Spotify login needed that cannot
// run here; 2 bad arguments or settings; 3 the run ended but a playlist failed; 4 the run failed
// outside the per-playlist handling; 130 stopped by Ctrl-C at a safe point (a second Ctrl-C ends the
// process at once, also with 130).
// A Spotify login runs only when `can_ask_user` (someone at a terminal can answer it); otherwise the
// kept tokens must do, or the program says how to sign in and exits with 1.
int run_program(const std::vector<std::string>& args, bool can_ask_user);

// As above, asking the user when standard input is a terminal.
int run_program(const std::vector<std::string>& args);

}  // namespace listferry::cli
