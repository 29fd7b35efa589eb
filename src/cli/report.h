// report.h: what the console prints after a run or a preview, from its results alone: the changes a
// preview found, and the tracks that did not reach TIDAL as they are, in groups (not on TIDAL, on
// TIDAL but not streamable here, placed as another version).
// Threads: plain functions of their arguments; any thread.
#pragma once

#include <string>

#include "engine/type/config.h"

namespace listferry::cli {

// A preview's report: a table of the change each playlist would get and how many of its tracks would
// not be copied, then the tracks of each group and the playlists that could not be previewed.
std::string preview_report(const SyncResults& results);

// After a run that wrote: the tracks TIDAL has but cannot stream here (not copied) and those placed
// as another version, each group under its heading; empty when there are none. The tracks not found
// are in the run's log and the not-found report file.
std::string placement_report(const SyncResults& results);

}  // namespace listferry::cli
