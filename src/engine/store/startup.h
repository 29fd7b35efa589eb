// startup.h: the engine's one-time start-up, run by every program's main before anything else.
// Threads: call once, on the main thread, before other threads use the engine.
#pragma once

#include <optional>
#include <string>

namespace listferry {

// Creates the failure store ".cache.db" and its table in the working directory.
// Throws std::runtime_error with a message naming the file when that fails.
void start_engine();

// The warning (English, one line) that others can write in the working directory, where the token
// file, the Client ID, the report and the store are kept: there they could plant links or swap those
// files. Nothing when only the user (or root) can. Both programs show it once at start.
// Throws std::runtime_error when the working directory cannot be examined.
std::optional<std::string> shared_folder_warning();

}  // namespace listferry
