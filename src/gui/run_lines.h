// run_lines.h: the progress log's own Spanish lines for a run's steps (sync::RunEvent) and for how the
// run ended. The engine's English lines stay in the technical details.
// Threads: pure functions; any thread.
#pragma once

#include <QDateTime>
#include <QString>

#include "engine/store/run_history.h"
#include "engine/sync/run_record.h"
#include "engine/type/config.h"

namespace listferry::gui {

// How a line is shown.
enum class LineTone { plain, good, bad, note };

struct RunLine {
    QString text;  // empty: the step gets no line of its own
    LineTone tone = LineTone::plain;
};

// The line for `event` of a run that is a preview when `preview` is set.
RunLine describeEvent(const sync::RunEvent& event, bool preview);

// Why the playlist of a playlist_failed `event` failed: what to do about it in Spanish ("un error
// inesperado" when nothing is known), and the failure's own words, outermost first, one a line.
struct FailureReason {
    QString reason;
    QString detail;
};
FailureReason playlistFailureReason(const sync::RunEvent& event);

// The last line of a run that returned `results`.
RunLine describeEnding(const SyncResults& results);

// One kept run as the first screen and the history list show it, seen at `now`: "hoy, 03:00 — 12
// canciones nuevas en 3 playlists · 2 no encontradas", or how it failed or was cancelled.
QString describeHistoryEntry(const sync::RunHistoryEntry& entry, const QDateTime& now);

// What to do about the failure of a kept run that failed, in Spanish: a run started by hand is not
// sent back to the automatic sync's settings.
QString historyFailureHelp(const sync::RunHistoryEntry& entry);

// Dates and times as the window writes them, in Spanish whatever the system's locale: "25 dic 2026",
// "10:41", "25 dic 2026, 10:41".
QString dayText(const QDate& day);
QString timeText(const QTime& time);
QString dateTimeText(const QDateTime& when);

// "1 canción", "3 canciones": `count` with the singular or the plural.
QString countOf(int count, const QString& singular, const QString& plural);

}  // namespace listferry::gui
