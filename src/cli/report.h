// report.h: what the console prints after a preview, from its results alone.
// Threads: plain functions of their arguments; any thread.
#pragma once

#include <string>

#include "engine/type/config.h"

namespace listferry::cli {

// A preview's report: a table of the change each playlist would get and how
// many of its tracks TIDAL lacks, then those tracks and the playlists that
// could not be previewed.
std::string preview_report(const SyncResults& results);

}  // namespace listferry::cli
