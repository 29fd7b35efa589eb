// startup.h: the engine's one-time start-up, run by every program's main before anything else.
// Threads: call once, on the main thread, before other threads use the engine.
#pragma once

namespace listferry {

// Creates the failure store ".cache.db" and its table in the working directory.
// Throws std::runtime_error with a message naming the file when that fails.
void start_engine();

}  // namespace listferry
