// run_marker.h: the mark a window run leaves in the working folder while it is under way
// (".sync_in_progress"), so that the next start can say that the last run did not end and that
// syncing again completes it. A run that ends complete removes it; a stopped, failed or cut-off run
// leaves it. Failures to write or remove it go to standard error: the mark is a courtesy only.
// Threads: GUI thread.
#pragma once

#include <QString>
#include <optional>

namespace listferry::gui {

inline constexpr const char* RUN_MARKER_FILE = ".sync_in_progress";

// Marks a run of `what` (in words: "todas tus playlists") as started now.
void markRunStarted(const QString& what);

// Removes the mark: the last run ended complete.
void markRunEnded();

// The notice for a run that did not end, or nothing when the working folder holds no mark.
std::optional<QString> interruptedRunNotice();

}  // namespace listferry::gui
