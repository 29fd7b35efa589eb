/*
 * Turns a run's events, its final results and the kept history entries into Spanish sentences,
 * choosing words from enum values and counts. Live events go through one switch that hands missing
 * tracks and playlist changes to private helpers, and each result is paired with a tone so the
 * caller need not read the text to colour it. The history text is built separately, as a time
 * followed by counts, and shares only the date and plural helpers with the live lines. Nothing is
 * kept between calls, so they may come in any order. An empty text is a valid answer and means
 * that no line is to be shown.
 */
#include "gui/run_lines.h"

#include <QLocale>

#include "engine/sync/failure_kind.h"
#include "gui/error_help.h"
#include "gui/views/results.h"
#include "platform/console/failure_text.h"

namespace listferry::gui {

namespace {

// Compared exactly, case included, with the playlist names in events and in the results' lists. It
// must stay equal to the name the run reports for the saved tracks, or they would be worded as an
// ordinary playlist.
constexpr const char* FAVORITES = "Favoritos";

bool isFavorites(const std::string& name) { return name == FAVORITES; }

// «Name», or "tus favoritos" for the saved tracks.
QString named(const std::string& playlist) {
    if (isFavorites(playlist)) return QStringLiteral("tus favoritos");
    return QStringLiteral("«%1»").arg(QString::fromStdString(playlist));
}

// "Artists – Title", each part only when known.
QString trackName(const MissingTrack& track) {
    QString artists = QString::fromStdString(track.artists);
    QString title = QString::fromStdString(track.title);
    // Either part may be empty, so the dash appears only between two known parts: title alone,
    // artists alone, or the placeholder when both are missing. The result is therefore never empty
    // and the lines built on it always name something.
    if (artists.isEmpty()) return title.isEmpty() ? QStringLiteral("(sin título)") : title;
    if (title.isEmpty()) return artists;
    return artists + QStringLiteral(" – ") + title;
}

// Works in two steps: the first switch returns for the kinds that have a sentence of their own,
// and only cannot_copy breaks out to the second, which picks the reason. Tracks that Tidal lacks
// or cannot play here are bad; the remaining kinds are notes.
RunLine missingLine(const MissingTrack& track) {
    const QString name = trackName(track);
    switch (track.kind) {
        case MissingTrack::Kind::not_found:
            return {QStringLiteral("    ✗ No encontrada en Tidal: %1").arg(name), LineTone::bad};
        case MissingTrack::Kind::unstreamable:
            return {QStringLiteral("    ✗ En Tidal, pero no disponible en tu país: %1").arg(name),
                    LineTone::bad};
        case MissingTrack::Kind::earlier_failure:
            return {
                QStringLiteral("    · Omitida (no se encontró en una sincronización anterior): %1").arg(name),
                LineTone::note};
        case MissingTrack::Kind::other_version:
            // The version actually placed comes first and the wanted one second; swapping the
            // arguments would reverse the meaning of the sentence.
            return {QStringLiteral("    ↔ Otra versión: %1 (%2 en lugar de la %3)")
                        .arg(name, describeVersion(track.placed), describeVersion(track.wanted)),
                    LineTone::note};
        case MissingTrack::Kind::cannot_copy:
            break;
    }
    QString why;
    switch (track.why) {
        case MissingTrack::Why::local_file:
            why = QStringLiteral("archivo local");
            break;
        case MissingTrack::Why::episode:
            why = QStringLiteral("episodio de podcast");
            break;
        case MissingTrack::Why::duplicate:
            why = QStringLiteral("ya está en la playlist");
            break;
        // A track marked cannot_copy without a reason gets the same words as an invalid entry, so
        // the parentheses in the line are not left empty.
        case MissingTrack::Why::invalid:
        case MissingTrack::Why::none:
            why = QStringLiteral("entrada no válida");
            break;
    }
    // Both strings go into a single arg call, which fills the places in one pass. A track title
    // that itself contains "%1" is thus kept as text and not taken for a place to fill.
    return {QStringLiteral("    · No se puede copiar (%1): %2").arg(why, name), LineTone::note};
}

// What `change` did (or, in a preview, would do) to its playlist.
QString changeText(const PlannedChange& change, bool preview) {
    using Action = PlannedChange::Action;
    // Counts the added tracks, for the append and favourites cases. A created playlist is
    // described by change.tracks instead.
    const QString songs = countOf(change.added, QStringLiteral("canción"), QStringLiteral("canciones"));
    switch (change.action) {
        case Action::create:
            return preview ? QStringLiteral("se crearía en Tidal con %1")
                                 .arg(countOf(change.tracks, QStringLiteral("canción"),
                                              QStringLiteral("canciones")))
                           : QStringLiteral("creada en Tidal con %1")
                                 .arg(countOf(change.tracks, QStringLiteral("canción"),
                                              QStringLiteral("canciones")));
        case Action::unchanged:
            return preview ? QStringLiteral("ya está al día: no cambiaría nada")
                           : QStringLiteral("ya estaba al día: sin cambios");
        case Action::append:
            return preview ? QStringLiteral("se añadirían %1 al final").arg(songs)
                           : QStringLiteral("%1 %2 al final")
                                 .arg(songs, change.added == 1 ? QStringLiteral("añadida")
                                                               : QStringLiteral("añadidas"));
        case Action::rewrite: {
            // With nothing added and nothing removed, a rewrite can only be a new order, and "0
            // nuevas, 0 quitadas" would say less. With 2 added and 1 removed the detail is "2
            // nuevas, 1 quitada", giving "reordenada (2 nuevas, 1 quitada)" after a real run.
            const QString detail =
                change.added == 0 && change.removed == 0
                    ? QStringLiteral("solo cambia el orden")
                    : QStringLiteral("%1, %2").arg(
                          countOf(change.added, QStringLiteral("nueva"), QStringLiteral("nuevas")),
                          countOf(change.removed, QStringLiteral("quitada"), QStringLiteral("quitadas")));
            return preview ? QStringLiteral("se reordenaría (%1)").arg(detail)
                           : QStringLiteral("reordenada (%1)").arg(detail);
        }
        case Action::add_favorites:
            // Zero is handled first because the sentences below would read "0 canciones añadidas a
            // tus favoritos".
            if (change.added == 0)
                return preview ? QStringLiteral("no hay favoritos nuevos que añadir")
                               : QStringLiteral("no había favoritos nuevos");
            return preview ? QStringLiteral("se añadirían %1 a tus favoritos").arg(songs)
                           : QStringLiteral("%1 %2 a tus favoritos")
                                 .arg(songs, change.added == 1 ? QStringLiteral("añadida")
                                                               : QStringLiteral("añadidas"));
    }
    // Reached only by a value outside the enum, since each case above returns. The switch has no
    // default, so compilers that check enum switches can point out a newly added action.
    return {};
}

// The window is Spanish: so are its month names, whatever the system's locale.
QLocale spanish() { return {QLocale::Spanish, QLocale::Spain}; }

// When a kept run started: "hoy, 03:00", "ayer, 21:10", else "18 dic 2026, 10:49".
QString whenText(const QDateTime& when, const QDateTime& now) {
    const QString time = timeText(when.time());
    // Counts calendar days, not 24-hour spans: a run at 23:50 seen at 00:10 is "ayer" although
    // only 20 minutes have passed. A start dated after today gives a negative number and falls
    // through to the full date.
    const qint64 days = when.date().daysTo(now.date());
    if (days == 0) return QStringLiteral("hoy, %1").arg(time);
    if (days == 1) return QStringLiteral("ayer, %1").arg(time);
    return dateTimeText(when);
}

}  // namespace

QString describeHistoryEntry(const sync::RunHistoryEntry& entry, const QDateTime& now) {
    // The stored seconds become a local date and time, so `now` must be local as well for "hoy"
    // and "ayer" to be right.
    QString when = whenText(QDateTime::fromSecsSinceEpoch(entry.started_at), now);
    if (entry.scheduled) when += QStringLiteral(" (automática)");
    // The failure's own (English) words go to the tooltip of the history's list.
    if (entry.ending == sync::RunHistoryEntry::Ending::failed && !entry.failure.empty())
        return QStringLiteral("%1 — falló, sin terminar").arg(when);
    // From here on the run is described by its counts. A failed run gets this far only when its
    // entry holds no failure text; it then ends as "con errores" together with what it did add.
    QString what;
    const int added = entry.added();
    if (added == 0) {
        what = QStringLiteral("sin canciones nuevas");
    } else {
        // With 12 added over 3 changed playlists this becomes "12 canciones nuevas en 3
        // playlists". Favourites name no number of playlists.
        what = countOf(added, QStringLiteral("canción nueva"), QStringLiteral("canciones nuevas"));
        if (entry.mode == "favorites")
            what += QStringLiteral(" en tus favoritos");
        else
            what += QStringLiteral(" en %1").arg(
                countOf(entry.changed_playlists(), QStringLiteral("playlist"), QStringLiteral("playlists")));
    }
    // One count of the tracks not found (now or by an earlier run) and those TIDAL has but cannot
    // stream: the history keeps no count by kind.
    if (const int missing = entry.not_found(); missing > 0)
        what += QStringLiteral(" · %1").arg(
            countOf(missing, QStringLiteral("no encontrada"), QStringLiteral("no encontradas")));
    // Only the words between the time and the counts differ. A completed run breaks out to the
    // plain form below, with no word for its ending.
    switch (entry.ending) {
        case sync::RunHistoryEntry::Ending::stopped:
            return QStringLiteral("%1 — cancelada: %2").arg(when, what);
        case sync::RunHistoryEntry::Ending::failed:
            return QStringLiteral("%1 — con errores: %2").arg(when, what);
        case sync::RunHistoryEntry::Ending::done:
            break;
    }
    return QStringLiteral("%1 — %2").arg(when, what);
}

QString historyFailureHelp(const sync::RunHistoryEntry& entry) {
    // The history stores the kind as text, so it is turned back into the enum before a help text
    // is chosen. Only a playlist failure of a run started by hand is worded here; every other case
    // uses the engine's shared Spanish help.
    const sync::FailureKind kind = sync::failure_kind_named(entry.failure_kind);
    if (kind == sync::FailureKind::playlist && !entry.scheduled)
        return QStringLiteral(
            "Spotify no encuentra la playlist elegida o no deja leerla. Comprueba el enlace y que la "
            "playlist sea tuya o sea pública, y vuelve a sincronizar.");
    return QString::fromStdString(sync::failure_help_es(kind));
}

QString dayText(const QDate& day) {
    // Qt's Spanish short month names may end in a full stop ("dic."): the window writes them bare.
    QString month = spanish().monthName(day.month(), QLocale::ShortFormat);
    // The stop is removed only when present, so the result is the same whether the locale data
    // supplies "dic." or "dic".
    if (month.endsWith(QLatin1Char('.'))) month.chop(1);
    return QStringLiteral("%1 %2 %3").arg(day.day()).arg(month).arg(day.year());
}

// The fixed pattern gives 24-hour time with leading zeros, such as "03:00", independent of the
// system's locale.
QString timeText(const QTime& time) { return time.toString(QStringLiteral("HH:mm")); }

QString dateTimeText(const QDateTime& when) {
    return QStringLiteral("%1, %2").arg(dayText(when.date()), timeText(when.time()));
}

QString countOf(int count, const QString& singular, const QString& plural) {
    // Only exactly 1 takes the singular, so 0 gives "0 canciones". Callers pass both forms because
    // Spanish plurals cannot be made by adding one fixed ending: "canción" becomes "canciones".
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? singular : plural);
}

// Shares its wording of changes between a preview and a real run: planned events ask changeText
// for the conditional, written events for the past. Indented lines belong to the playlist whose
// "▶" line opened the group.
RunLine describeEvent(const sync::RunEvent& event, bool preview) {
    using Kind = sync::RunEvent::Kind;
    switch (event.kind) {
        case Kind::playlist_started:
            if (isFavorites(event.playlist)) return {QStringLiteral("▶ Tus favoritos"), LineTone::plain};
            // The position is shown only when there is more than one playlist, since "(1 de 1)"
            // would tell the user nothing.
            if (event.total > 1)
                return {QStringLiteral("▶ %1 (%2 de %3)")
                            .arg(named(event.playlist))
                            .arg(event.index)
                            .arg(event.total),
                        LineTone::plain};
            return {QStringLiteral("▶ %1").arg(named(event.playlist)), LineTone::plain};
        case Kind::tracks_read:
            return {QStringLiteral("    %1 en Spotify")
                        .arg(countOf(event.count, QStringLiteral("canción"), QStringLiteral("canciones"))),
                    LineTone::plain};
        case Kind::searched:
            return {QStringLiteral("    %1 de %2 con su sitio en Tidal").arg(event.count).arg(event.total),
                    LineTone::plain};
        case Kind::track_missing:
            return missingLine(event.missing);
        case Kind::planned:
            return {QStringLiteral("    Vista previa: %1").arg(changeText(event.change, true)),
                    LineTone::plain};
        case Kind::written:
            return {QStringLiteral("    ✓ %1").arg(changeText(event.change, false)), LineTone::good};
        case Kind::playlist_done:
            if (preview) return {};  // the planned line says it all
            return {isFavorites(event.playlist)
                        ? QStringLiteral("✓ Favoritos sincronizados")
                        : QStringLiteral("✓ %1 sincronizada").arg(named(event.playlist)),
                    LineTone::good};
        case Kind::playlist_failed:
            // Only the reason goes into the log line. The failure's own words come back in
            // `detail` from the same call and are left out here.
            return {QStringLiteral("✗ No se pudo sincronizar %1: %2")
                        .arg(named(event.playlist), playlistFailureReason(event).reason),
                    LineTone::bad};
        case Kind::playlist_stopped:
            return {
                QStringLiteral("■ %1: detenida antes de cambiar nada en Tidal").arg(named(event.playlist)),
                LineTone::note};
    }
    return {};
}

FailureReason playlistFailureReason(const sync::RunEvent& event) {
    // Starts with the known advice and an empty detail. When errorHelp has no text for the
    // failure, the general sentence below replaces it, so the reason is never blank.
    FailureReason out{errorHelp(event.failure), {}};
    if (out.reason.isEmpty())
        out.reason = QStringLiteral("un error inesperado. «Detalles técnicos» muestra cuál.");
    QStringList words;
    try {
        // Walks the failure and its nested causes, keeping only links with a known message. The
        // order of the chain is kept, and with no known link the detail stays empty.
        for (const console::FailureLink& link : console::failure_chain(event.failure))
            if (link.known()) words << QString::fromUtf8(link.message.c_str());
    } catch (...) {
        // Out of memory only: the reason stands alone.
    }
    out.detail = words.join(QLatin1Char('\n'));
    return out;
}

RunLine describeEnding(const SyncResults& results) {
    // The sizes become int because countOf and the sums below work with int. The three lists
    // together are taken as all the playlists of the run.
    const int synced = static_cast<int>(results.successful.size());
    const int failed = static_cast<int>(results.failed.size());
    const int left = static_cast<int>(results.not_reached.size());
    // True when the run held exactly one playlist and it was the saved tracks. Each size test
    // stands before its front() call and guards it, because front() on an empty list is undefined.
    const bool favorites =
        (results.successful.size() + results.failed.size() + results.not_reached.size() == 1) &&
        ((synced == 1 && isFavorites(results.successful.front())) ||
         (failed == 1 && isFavorites(results.failed.front())) ||
         (left == 1 && isFavorites(results.not_reached.front())));
    // Tested before the preview and the normal endings, so a cancelled preview is not announced as
    // completed.
    if (results.stopped) {
        if (favorites)
            return {QStringLiteral("■ Cancelada: tus favoritos quedaron como estaban"), LineTone::note};
        QString text = results.preview ? QStringLiteral("■ Vista previa cancelada")
                                       : QStringLiteral("■ Sincronización cancelada");
        // Failed playlists count as processed. With 3 synced, 1 failed and 6 not reached, the text
        // reads "4 de 10 procesadas; 6 sin procesar".
        text += QStringLiteral(": %1 de %2 procesadas").arg(synced + failed).arg(synced + failed + left);
        text += QStringLiteral("; %1 sin procesar").arg(left);
        return {text, LineTone::note};
    }
    if (results.preview)
        return {QStringLiteral("✓ Vista previa completada: no se cambió nada en Tidal"), LineTone::good};
    if (favorites)
        return {QStringLiteral("✓ Sincronización completada"), failed > 0 ? LineTone::bad : LineTone::good};
    QString text = QStringLiteral("✓ Sincronización completada: %1")
                       .arg(countOf(synced, QStringLiteral("playlist sincronizada"),
                                    QStringLiteral("playlists sincronizadas")));
    // One failed playlist is enough to turn the whole line bad, even when others succeeded: 3 and
    // 1 give "3 playlists sincronizadas, 1 con errores". Without failures the clause is left out.
    if (failed > 0) text += QStringLiteral(", %1 con errores").arg(failed);
    return {text, failed > 0 ? LineTone::bad : LineTone::good};
}

}  // namespace listferry::gui
