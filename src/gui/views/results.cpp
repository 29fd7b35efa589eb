/*
 * Turns the stored outcome of a run or a preview into a screen of counts, failed playlists,
 * planned changes and tracks that did not arrive as they are, and lets the user act on it. The
 * constructor lays out empty widgets; on_show() then refills them from app_state, so a new outcome
 * needs no new widgets. Row numbers of the track table, indexes into results->missing and indexes
 * into m_chosen are the same numbers, and the three must stay in step. A track picked by hand
 * marks its rows and brings up the button that runs the same selection again. Export has two
 * sources: the text report on disk, copied with its mode and times, or a CSV list built from the
 * results in memory.
 */
#include "gui/views/results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTableWidget>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "gui/app.h"
#include "gui/look.h"
#include "gui/run_lines.h"
#include "gui/views/track_search.h"
#include "gui/views/widgets.h"
#include "platform/time/clock.h"

namespace listferry::gui {

namespace {

// The size of one read in copyReport(), not a limit on the report: the loop there appends chunk
// after chunk until the end of the file. The buffer is a local array, so a much larger value would
// weigh on the stack.
constexpr std::size_t COPY_CHUNK = std::size_t{64} * 1024;

// The columns of the table of tracks.
enum MissingColumn { PLAYLIST, SONG, REASON, MISSING_COLUMNS };
// The most of the table's width that the playlist's and the reason's columns may each take, and the
// plan's playlist column; the song's and the change's columns take the rest.
constexpr double NAME_SHARE = 0.25;
constexpr double PLAN_NAME_SHARE = 0.4;
// The least height of each table: a few rows, so that neither is squeezed to nothing; the screen
// scrolls when the window is shorter.
constexpr int MISSING_MIN_ROWS = 3;
constexpr int PLAN_MIN_ROWS = 4;
// The most rows of failed playlists shown at once.
constexpr int FAILED_MAX_ROWS = 4;

// "1 playlist procesada", "3 playlists procesadas": Spanish counts take the singular for one.
QString counted(qsizetype n, const QString& one, const QString& many) {
    // Only exactly 1 takes `one`; zero takes `many`, as in "0 correctas". A phrase that reads the
    // same for both numbers is passed twice, as on_show() does with "sin procesar".
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? one : many);
}

// "3:07"; empty when unknown.
QString duration(std::int64_t ms) {
    // Zero and negative lengths count as unknown. The empty text matters to songText(), which then
    // leaves the length out of the cell together with its separator.
    if (ms <= 0) return {};
    // Adding 500 rounds to the nearest second: 186500 ms gives 187 s and "3:07", while 186499 ms
    // gives 186 s and "3:06". Minutes are not split into hours, so 3600000 ms reads "60:00".
    const std::int64_t seconds = (ms + 500) / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Why a save failed, in Spanish for the common causes, else in the system's words.
QString saveFailure(const std::error_code& code) {
    // Compares bare errno numbers and does not look at the category, so a code passed here must
    // carry an errno value. Those thrown by writeCsv() and copyReport() do, as both build them
    // from errno values with the generic category.
    switch (code.value()) {
        case EACCES:
        case EPERM:
            return QStringLiteral("no tienes permiso para escribir ahí");
        case ENOSPC:
        case EDQUOT:
            return QStringLiteral("no queda espacio en el disco");
        case EROFS:
            return QStringLiteral("el disco es de solo lectura");
        case ENOENT:
        case ENOTDIR:
            return QStringLiteral("la carpeta no existe");
        case EISDIR:
            return QStringLiteral("ese nombre es una carpeta");
        default:
            return QString::fromLocal8Bit(code.message().c_str());
    }
}

// The report as the user takes it away: the engine heads the saved tracks' block "Playlist:
// Favorites"; the copy names them as the window does. Every other line stays as it is.
std::string nameSavedTracksInSpanish(std::string text) {
    // The line break is part of the pattern, so a heading such as "Playlist: Favorites 2" does not
    // match.
    static constexpr std::string_view english = "Playlist: Favorites\n";
    static constexpr std::string_view spanish = "Playlist: Favoritos\n";
    for (std::size_t at = text.find(english); at != std::string::npos; at = text.find(english, at)) {
        // The match must also begin a line, so the same words at the end of a longer line stay as
        // they are.
        if (at == 0 || text[at - 1] == '\n') text.replace(at, english.size(), spanish);
        // One step serves both cases, replaced or not, because the two literals have the same
        // length of 20 bytes. If either text changes length, the step after a replacement must use
        // the length of the new text.
        at += english.size();
    }
    return text;
}

// The save dialog's filter for the CSV list.
QString csvFilter() { return QStringLiteral("CSV (*.csv)"); }

// Whether `path` names a regular file (reached without a link), and with `nonEmpty` one that holds
// something.
bool reportIsPlainFile(const std::filesystem::path& path, bool nonEmpty) {
    std::error_code error;
    // symlink_status() looks at the link itself rather than at its target, so a link to a regular
    // file is refused here, as copyReport() refuses it later with O_NOFOLLOW.
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    // A path that does not exist ends here too, whether it is reported through `error` or as a
    // status that is not a regular file.
    if (error || !std::filesystem::is_regular_file(status)) return false;
    // The size is asked for before `error` is read, and && keeps that order. The error test is
    // needed: a failing file_size() returns the largest possible number, which would pass the
    // comparison with 0.
    return !nonEmpty || (std::filesystem::file_size(path, error) > 0 && !error);
}

// The day of `time` as the window writes it ("23 dic 2026").
QString localDay(LocalTime time) {
    // Leans on format_local_time() beginning with the date as yyyy-MM-dd: the first ten
    // characters, such as "2026-12-23", are parsed as an ISO date. With any other beginning,
    // dayText() would be handed an invalid date.
    return dayText(
        QDate::fromString(QString::fromStdString(format_local_time(time).substr(0, 10)), Qt::ISODate));
}

// Why the track is in the table, in the user's words: one short word for the column, the same for
// every track of a kind, and a whole sentence for its tooltip; `detail` says more where the short
// word leaves something out (which TIDAL track, until when), for the CSV list to add.
struct Reason {
    QString shortText;
    QString sentence;
    // May stay empty, as for a track that was not found; writeCsv() then prints the short text
    // without a colon. The default initialiser lets such a reason be returned with just two
    // strings.
    QString detail{};
};
// Works in two stages. The kinds that a search could fix return from the first switch; cannot_copy
// leaves it, and the second switch picks the text by `why`. Neither switch has a default, so
// compiler warnings can point out an enumerator added later. Both the table and the CSV list take
// their wording from here, which keeps them alike.
Reason reason(const MissingTrack& track) {
    const QString tidalTitle = QString::fromStdString(track.tidal_title);
    switch (track.kind) {
        case MissingTrack::Kind::not_found:
            return {QStringLiteral("No encontrada"),
                    QStringLiteral("Tidal no tiene esta canción, o no se encontró con su nombre, artistas y "
                                   "duración.")};
        case MissingTrack::Kind::earlier_failure: {
            // The next attempt is optional: with a date the phrase is like "a partir del 23 dic
            // 2026", without one "más adelante". The phrase ends both the sentence and the detail,
            // so it has to read well in either.
            const QString when = track.next_try
                                     ? QStringLiteral("a partir del %1").arg(localDay(*track.next_try))
                                     : QStringLiteral("más adelante");
            return {QStringLiteral("Omitida"),
                    QStringLiteral("No se encontró en una sincronización anterior; se buscará de nuevo %1.")
                        .arg(when),
                    QStringLiteral("se buscará de nuevo %1").arg(when)};
        }
        case MissingTrack::Kind::unstreamable: {
            // Serves twice, as the CSV detail and as the beginning of the tooltip, where a full
            // stop and a second sentence follow. It must therefore stay a clause without its own
            // full stop.
            const QString detail =
                (tidalTitle.isEmpty() ? QStringLiteral("Tidal tiene esta canción")
                                      : QStringLiteral("Tidal tiene «%1»").arg(tidalTitle)) +
                QStringLiteral(", pero no se puede escuchar en tu país; no se añadió");
            return {QStringLiteral("No disponible"),
                    detail + QStringLiteral(". Puedes elegir otra pista con «Buscar en Tidal…»."), detail};
        }
        case MissingTrack::Kind::other_version: {
            // The arg() with two texts fills both markers in one pass, so a title that itself
            // contains "%2" is left alone. Two chained calls would put the version inside the
            // title.
            const QString placed =
                tidalTitle.isEmpty()
                    ? QStringLiteral("la versión %1").arg(describeVersion(track.placed))
                    : QStringLiteral("«%1» (%2)").arg(tidalTitle, describeVersion(track.placed));
            // For a title "Luna" placed live where the studio recording was wanted, `placed` is
            // "«Luna» (en directo)" and this gives "«Luna» (en directo) en lugar de la versión de
            // estudio".
            const QString added =
                QStringLiteral("%1 en lugar de la versión %2").arg(placed, describeVersion(track.wanted));
            return {QStringLiteral("Otra versión"),
                    QStringLiteral("Se añadió %1: Tidal no tiene la misma versión. Puedes elegir otra con "
                                   "«Buscar en Tidal…».")
                        .arg(added),
                    QStringLiteral("se añadió %1").arg(added)};
        }
        case MissingTrack::Kind::cannot_copy:
            break;
    }
    const QString cannotCopy = QStringLiteral("No copiable");
    // The short word is the same for all of these, so the detail is what tells them apart in the
    // CSV list, for example "No copiable: archivo local".
    switch (track.why) {
        case MissingTrack::Why::local_file:
            return {cannotCopy,
                    QStringLiteral(
                        "Los archivos locales de Spotify no están en el catálogo: no se pueden copiar."),
                    QStringLiteral("archivo local")};
        case MissingTrack::Why::episode:
            return {cannotCopy, QStringLiteral("Es un episodio de podcast, y Tidal no tiene podcasts."),
                    QStringLiteral("episodio de podcast")};
        case MissingTrack::Why::duplicate:
            return {cannotCopy,
                    QStringLiteral("La canción ya está en la playlist: Tidal la guarda una sola vez."),
                    QStringLiteral("duplicada")};
        case MissingTrack::Why::invalid:
        case MissingTrack::Why::none:
            break;
    }
    // Reached for an invalid entry and also when no cause was recorded, so a track that cannot be
    // copied has a reason in either case.
    return {cannotCopy, QStringLiteral("Spotify no da datos suficientes de esta entrada para copiarla."),
            QStringLiteral("entrada no válida")};
}

// This run's tracks that a search could fix (not found now, skipped after an earlier failure, not
// streamable, placed as another version): the rows of the CSV list.
std::vector<MissingTrack> csvRows(const std::optional<SyncResults>& results) {
    // Returns copies, and nothing when there are no results. updateExport() asks only whether the
    // list is empty, while the save handler writes it; sharing this filter keeps the button's
    // state in line with what would be saved.
    std::vector<MissingTrack> rows;
    if (!results) return rows;
    for (const MissingTrack& track : results->missing)
        if (track.kind != MissingTrack::Kind::cannot_copy) rows.push_back(track);
    return rows;
}

// One CSV field (RFC 4180): quoted when it holds a comma, a quote or a line break. A field that a
// spreadsheet would take for a formula (it starts with =, +, -, @, a tab or a carriage return) gets a
// leading apostrophe, so that opening the list never runs a name as a formula.
std::string csvField(const std::string& text) {
    std::string field = text;
    // The apostrophe goes in before the test for quotes, so it ends up inside them: "=a,b" becomes
    // '=a,b and is then wrapped as "'=a,b". The front() call needs the test for an empty field
    // before it.
    if (!field.empty() && std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos)
        field.insert(field.begin(), '\'');
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (const char c : field) {
        // A quote inside a quoted field is written twice: the title Say "Hi" comes out as "Say
        // ""Hi""".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// Writes `rows` as CSV (UTF-8, header line, CRLF line ends as RFC 4180 has them) to `to`, replacing it.
// Throws std::filesystem::filesystem_error.
void writeCsv(const std::filesystem::path& to, const std::vector<MissingTrack>& rows) {
    // The headings name the fields as the screen does; the order is the one the list has always had.
    std::string text = "Playlist,ID de Spotify,Artistas,Título,Álbum,Duración,Motivo\r\n";
    // The whole text is put together before the target is opened, because O_TRUNC empties an
    // existing file as soon as open() succeeds.
    for (const MissingTrack& track : rows) {
        const Reason why = reason(track);
        const QString shownWhy = why.detail.isEmpty() ? why.shortText : why.shortText + ": " + why.detail;
        // The order must match the heading line above, column for column; nothing checks it. The
        // length passes through duration(), so an unknown one leaves an empty field rather than a
        // zero.
        const std::string fields[] = {track.playlist,        track.spotify_id,
                                      track.artists,         track.title,
                                      track.album,           duration(track.duration_ms).toStdString(),
                                      shownWhy.toStdString()};
        for (std::size_t i = 0; i < std::size(fields); ++i) text += (i == 0 ? "" : ",") + csvField(fields[i]);
        text += "\r\n";
    }
    // The mode counts only when the file is created, and the process's umask is taken from it; a
    // file that already exists keeps the permissions it has.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        throw std::filesystem::filesystem_error("open", to, std::error_code(errno, std::generic_category()));
    // The guard closes the descriptor on the way out, also when a failed write throws.
    const auto closeOut = qScopeGuard([out] { ::close(out); });
    // write() may take fewer bytes than it was offered, so `done` moves on by what was really
    // taken and the rest is offered again. A call interrupted by a signal wrote nothing and is
    // simply repeated.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t w = ::write(out, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0)
            throw std::filesystem::filesystem_error("write", to,
                                                    std::error_code(errno, std::generic_category()));
        done += static_cast<std::size_t>(w);
    }
}

// What a run would change in one playlist, as the preview lists it.
QString planLine(const PlannedChange& change) {
    const auto songs = [](int n) {
        return counted(n, QStringLiteral("canción"), QStringLiteral("canciones"));
    };
    // The number shown depends on the action: `tracks` is used for a playlist as a whole (created,
    // unchanged, reordered), `added` and `removed` for what a run would alter in it.
    switch (change.action) {
        case PlannedChange::Action::create:
            return QStringLiteral("Crear con %1").arg(songs(change.tracks));
        case PlannedChange::Action::unchanged:
            return QStringLiteral("Sin cambios (%1)").arg(songs(change.tracks));
        case PlannedChange::Action::append:
            return QStringLiteral("Añadir %1").arg(songs(change.added));
        case PlannedChange::Action::rewrite:
            // A rewrite that neither adds nor removes anything can only differ in order, so it
            // reads "Reordenar (12 canciones)". Otherwise 1 removed and 3 added read "Reescribir:
            // 1 quitada, 3 añadidas".
            if (change.added == 0 && change.removed == 0)
                return QStringLiteral("Reordenar (%1)").arg(songs(change.tracks));
            return QStringLiteral("Reescribir: %1, %2")
                .arg(counted(change.removed, QStringLiteral("quitada"), QStringLiteral("quitadas")),
                     counted(change.added, QStringLiteral("añadida"), QStringLiteral("añadidas")));
        case PlannedChange::Action::add_favorites:
            if (change.added == 0) return QStringLiteral("Sin cambios");
            return QStringLiteral("Añadir %1 a Favoritos").arg(change.added);
    }
    // Not reached for the actions listed above; it gives the function a value for a number outside
    // the enumeration.
    return {};
}

// How a row's reason reads once the user has chosen its match: short in the column, whole in its
// tooltip.
QString chosenShortText() { return QStringLiteral("✓ Elegida"); }
// A track without artists is named by its title alone, so the sentence has no dangling "de". The
// title and the artists go in through one arg() call, which keeps a percent sign in either of them
// as text.
QString chosenSentence(const TidalTrack& track) {
    QStringList artists;
    for (const TidalArtist& artist : track.artists) artists << QString::fromStdString(artist.name);
    const QString title = trackTitle(track);
    const QString chosen = artists.isEmpty() ? QStringLiteral("«%1»").arg(title)
                                             : QStringLiteral("«%1» de %2").arg(title, artists.join(", "));
    return QStringLiteral("Elegida a mano: %1. Se copiará en la próxima sincronización.").arg(chosen);
}

// The song's cell: artists and title on the first line, album and duration on the second.
QString songText(const MissingTrack& track) {
    // With all fields known the cell is "Artista – Título", a line break, then "Álbum · 3:07".
    // Missing parts take their separators with them, and with neither album nor length there is no
    // second line. The table's fixed row height allows for the two lines.
    const QString artists = QString::fromStdString(track.artists);
    const QString title = QString::fromStdString(track.title);
    const QString song = artists.isEmpty() ? title : artists + QStringLiteral(" – ") + title;
    QStringList more;
    if (!track.album.empty()) more << QString::fromStdString(track.album);
    if (const QString length = duration(track.duration_ms); !length.isEmpty()) more << length;
    return more.isEmpty() ? song : song + QLatin1Char('\n') + more.join(QStringLiteral(" · "));
}

// "28 no encontradas": a count that wraps only as a whole, never between its number and its words.
QString unbroken(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char(' '), QChar::Nbsp);
    return out;
}

// Whether the last run copied the saved tracks ("Favoritos") rather than playlists.
bool savedTracksRun(const AppState& state) { return state.sync_mode == MODE_FAVORITES; }

}  // namespace

// Lists the traits in the fixed order of the tests below, so equal versions get equal words. The
// tooltip and the CSV detail for a track placed as another version both build on this text.
QString describeVersion(const RecordingVersion& version) {
    QStringList parts;
    if (version.live) parts << QStringLiteral("en directo");
    if (version.remaster)
        parts << (version.remaster_year > 0 ? QStringLiteral("remasterizada (%1)").arg(version.remaster_year)
                                            : QStringLiteral("remasterizada"));
    if (version.acoustic) parts << QStringLiteral("acústica");
    if (version.demo) parts << QStringLiteral("demo");
    if (version.radio_edit) parts << QStringLiteral("edición de radio");
    if (version.extended) parts << QStringLiteral("extendida");
    if (version.instrumental) parts << QStringLiteral("instrumental");
    if (version.remix) parts << QStringLiteral("remix");
    if (version.a_cappella) parts << QStringLiteral("a cappella");
    if (version.karaoke) parts << QStringLiteral("karaoke");
    // Added before the explicit flag is looked at, so that flag alone does not stop a version from
    // being called a studio one: the result is then "de estudio y explícita".
    if (parts.isEmpty()) parts << QStringLiteral("de estudio");
    // Three states: unset says nothing, true says "explícita" and false says "limpia". The test on
    // this line asks whether the flag is known, not what it is.
    if (version.explicit_content)
        parts << (*version.explicit_content ? QStringLiteral("explícita") : QStringLiteral("limpia"));
    // One part needs no conjunction. Going on with it would take that part as the last and join it
    // to an empty list, giving " y en directo".
    if (parts.size() == 1) return parts.front();
    // "en directo, remasterizada (2011) y explícita"; "y" turns into "e" before an /i/ sound.
    const QString last = parts.takeLast();
    // Of the words used here only "instrumental" begins with i, so an extended instrumental
    // version reads "extendida e instrumental".
    const QString conjunction =
        last.startsWith(QLatin1Char('i')) ? QStringLiteral(" e ") : QStringLiteral(" y ");
    return parts.join(QStringLiteral(", ")) + conjunction + last;
}

// Copies the report with its mode and times, with one heading changed on the way. Any failing step
// throws a filesystem_error that carries the path concerned and the errno value; the save handler
// in exportNotFound() turns it into a message.
void copyReport(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    // Does not return, so the code after a call can take the checked step as done. The error
    // number is a parameter because one caller has no errno to report and passes EINVAL itself.
    auto fail = [](const char* what, const fs::path& path, int error) {
        throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
    };
    // The report sits in the working folder, where a link or FIFO may have been planted under its
    // name: it is read through a descriptor that follows no link and only as a regular file.
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) fail("open", from, errno);
    const auto closeIn = qScopeGuard([in] { ::close(in); });
    struct stat source {};
    // The type is taken from the open descriptor, not from the path, so the file that is checked
    // is the same one that is read below, even if the name is given to another file meanwhile.
    if (::fstat(in, &source) != 0) fail("stat", from, errno);
    // A FIFO or a folder can be opened for reading and is turned away here. saveFailure() has no
    // text of its own for EINVAL, so the user sees the system's words.
    if (!S_ISREG(source.st_mode)) fail("open", from, EINVAL);

    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, source.st_mode & 07777);
    if (out < 0) fail("open", to, errno);
    const auto closeOut = qScopeGuard([out] { ::close(out); });
    std::array<char, COPY_CHUNK> chunk{};
    // The text is gathered whole before the heading is replaced, since a heading could lie across
    // the border between two chunks and would then be missed.
    std::string text;
    for (;;) {
        const ssize_t n = ::read(in, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("read", from, errno);
        if (n == 0) break;
        text.append(chunk.data(), static_cast<std::size_t>(n));
    }
    text = nameSavedTracksInSpanish(std::move(text));
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t w = ::write(out, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) fail("write", to, errno);
        done += static_cast<std::size_t>(w);
    }
    // The mode given to open() was cut by the umask and does nothing for a file that already
    // existed. Setting it on the descriptor gives the copy the report's own permission bits in
    // both cases.
    if (::fchmod(out, source.st_mode & 07777) != 0) fail("chmod", to, errno);
    // These times were taken by fstat() before the first read, so the access time is the one from
    // before this copy. They are set last because writing to the copy would move its modification
    // time again.
    const timespec times[2] = {source.st_atim, source.st_mtim};
    if (::futimens(out, times) != 0) fail("utimensat", to, errno);
}

ResultsView::ResultsView(QWidget* parent, ListferryApp& app) : ScreenView(parent), m_app(app) {
    // The screen scrolls when the window is shorter than it, rather than squeeze its tables.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QScrollArea* scroll = makeScreenScroller(this, QStringLiteral("results_scroll"));
    outer->addWidget(scroll);
    // Made without a parent; setWidget() below hands it to the scroll area, which then owns it.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("results_content"));
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    // Kept as a member because fillPlan() changes the stretch of one of its rows each time the
    // screen is shown.
    m_column = new QVBoxLayout(content);
    QVBoxLayout* column = m_column;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _title_lbl = makeLabel(content, QStringLiteral("Resultado de la sincronización"), fontPx(22, true));
    _title_lbl->setObjectName(QStringLiteral("_title_lbl"));
    pack(column, _title_lbl, {.above = 28, .below = 4});
    _summary_lbl = makeLabel(content, QString(), fontPx(15), tone::GRAY);
    _summary_lbl->setObjectName(QStringLiteral("_summary_lbl"));
    _summary_lbl->setAlignment(Qt::AlignHCenter);
    _summary_lbl->setWordWrap(true);
    pack(column, _summary_lbl, {.below = 16, .side = 40, .align = Pack::Align::Fill});

    auto* cards = new QWidget(content);
    auto* grid = new QGridLayout(cards);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setHorizontalSpacing(16);
    for (int col = 0; col < 3; ++col) grid->setColumnStretch(col, 1);
    // What is kept from each card is the label with its number, so the _card members are set with
    // setText() in on_show().
    _ok_card = makeStatCard(cards, grid, 0, QStringLiteral("✓ Correctas"), QStringLiteral("0"), tone::GREEN);
    // The same words as the summary, the progress log and the history: "con errores".
    _fail_card =
        makeStatCard(cards, grid, 1, QStringLiteral("✗ Con errores"), QStringLiteral("0"), tone::RED);
    // Counts every row of the table below, whose heading it repeats.
    _nf_card = makeStatCard(cards, grid, 2, QStringLiteral("⚠ No llegaron tal cual"), QStringLiteral("0"),
                            tone::ORANGE, &m_nfCaption);
    _ok_card->setObjectName(QStringLiteral("_ok_card"));
    _fail_card->setObjectName(QStringLiteral("_fail_card"));
    _nf_card->setObjectName(QStringLiteral("_nf_card"));
    pack(column, cards, {.side = 60, .align = Pack::Align::Fill});

    // The playlists that failed, each with its reason; the failures' own words one click away.
    _failed_frame = new QFrame(content);
    _failed_frame->setObjectName(QStringLiteral("_failed_frame"));
    setSurface(_failed_frame, surface::ROUND8);
    auto* failedColumn = new QVBoxLayout(_failed_frame);
    failedColumn->setContentsMargins(0, 0, 0, 0);
    failedColumn->setSpacing(0);
    auto* failedHeading = new QHBoxLayout;
    failedHeading->setContentsMargins(10, 6, 6, 0);
    failedHeading->addWidget(makeLabel(
        _failed_frame, QStringLiteral("Playlists que no se pudieron sincronizar:"), fontPx(14, true)));
    failedHeading->addStretch(1);
    _failed_details_btn = new QToolButton(_failed_frame);
    _failed_details_btn->setObjectName(QStringLiteral("_failed_details_btn"));
    _failed_details_btn->setText(QStringLiteral("Detalles técnicos"));
    _failed_details_btn->setCheckable(true);
    _failed_details_btn->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _failed_details_btn->setArrowType(Qt::RightArrow);
    _failed_details_btn->setAutoRaise(true);
    _failed_details_btn->setToolTip(
        QStringLiteral("Lo que falló, en las palabras del motor de sincronización"));
    failedHeading->addWidget(_failed_details_btn);
    failedColumn->addLayout(failedHeading);
    _failed_table = new QTableWidget(0, 2, _failed_frame);
    _failed_table->setObjectName(QStringLiteral("_failed_table"));
    _failed_table->setAccessibleName(QStringLiteral("Playlists que no se pudieron sincronizar"));
    _failed_table->setHorizontalHeaderLabels({QStringLiteral("Playlist"), QStringLiteral("Motivo")});
    _failed_table->verticalHeader()->hide();
    _failed_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _failed_table->setWordWrap(false);
    _failed_table->setTextElideMode(Qt::ElideRight);  // a long reason is whole in its tooltip
    setUpRowView(_failed_table);
    pack(failedColumn, _failed_table, {.above = 4, .below = 6, .side = 6, .align = Pack::Align::Fill});
    _failed_details = new QPlainTextEdit(_failed_frame);
    _failed_details->setObjectName(QStringLiteral("_failed_details"));
    _failed_details->setAccessibleName(QStringLiteral("Detalles técnicos de los fallos"));
    _failed_details->setReadOnly(true);
    _failed_details->setFixedHeight(80);
    _failed_details->hide();
    pack(failedColumn, _failed_details, {.below = 8, .side = 6, .align = Pack::Align::Fill});
    // Handles a click and a change made by code alike: fillFailures() folds the details away by
    // unchecking the button, and the arrow follows through this handler.
    connect(_failed_details_btn, &QToolButton::toggled, this, [this](bool shown) {
        _failed_details_btn->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
        _failed_details->setVisible(shown);
    });
    pack(column, _failed_frame, {.above = 14, .side = 60, .align = Pack::Align::Fill});
    _failed_frame->hide();

    _plan_frame = new QFrame(content);
    _plan_frame->setObjectName(QStringLiteral("_plan_frame"));
    setSurface(_plan_frame, surface::ROUND8);
    _plan_frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* planColumn = new QVBoxLayout(_plan_frame);
    planColumn->setContentsMargins(0, 0, 0, 0);
    planColumn->setSpacing(0);
    _plan_lbl = makeLabel(_plan_frame, QString(), fontPx(14, true));
    _plan_lbl->setObjectName(QStringLiteral("_plan_lbl"));
    pack(planColumn, _plan_lbl, {.above = 8, .side = 10, .align = Pack::Align::Left});
    _plan_table = new QTableWidget(0, 2, _plan_frame);
    _plan_table->setObjectName(QStringLiteral("_plan_table"));
    _plan_table->setAccessibleName(QStringLiteral("Lo que cambiaría en Tidal"));
    _plan_table->setHorizontalHeaderLabels({QStringLiteral("Playlist"), QStringLiteral("Cambio")});
    _plan_table->verticalHeader()->hide();
    _plan_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _plan_table->setWordWrap(false);
    setUpRowView(_plan_table);
    // Its height follows the share of the room it is given, not its rows.
    _plan_table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    // Room for the header and four rows: with a header of 24 and rows of 30 this gives 24 + 120 +
    // 4 = 148. The minimum is needed because the Ignored policy makes the layout disregard the
    // table's own size hint.
    _plan_table->setMinimumHeight(_plan_table->horizontalHeader()->sizeHint().height() +
                                  PLAN_MIN_ROWS * _plan_table->verticalHeader()->defaultSectionSize() + 4);
    pack(planColumn, _plan_table,
         {.above = 4, .below = 8, .side = 6, .align = Pack::Align::Fill, .stretch = 1});
    // Only a preview shows the plan; hidden, its row takes neither room nor a share of the height.
    m_planRow = new QVBoxLayout;
    m_planRow->setContentsMargins(60, 0, 60, 0);
    // Must remain the first item of this row: fillPlan() reaches it as itemAt(0) and changes its
    // height.
    m_planRow->addSpacing(0);  // 16 while shown
    m_planRow->addWidget(_plan_frame);
    column->addLayout(m_planRow);
    _plan_frame->hide();

    auto* nfFrame = new QFrame(content);
    nfFrame->setObjectName(QStringLiteral("nf_frame"));
    setSurface(nfFrame, surface::ROUND8);
    nfFrame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* nfColumn = new QVBoxLayout(nfFrame);
    nfColumn->setContentsMargins(0, 0, 0, 0);
    nfColumn->setSpacing(0);
    // The heading shares its line with "Buscar en Tidal…", which acts on the table's current row.
    auto* heading = new QHBoxLayout;
    heading->setContentsMargins(10, 6, 6, 0);
    _nf_heading = makeLabel(nfFrame, QString(), fontPx(14, true));
    _nf_heading->setObjectName(QStringLiteral("_nf_heading"));
    heading->addWidget(_nf_heading);
    heading->addStretch(1);
    _review_btn = makeTextButton(nfFrame, QStringLiteral("Buscar en Tidal…"), 150, 28, fontPx(13),
                                 button_tone::SECONDARY);
    _review_btn->setObjectName(QStringLiteral("_review_btn"));
    _review_btn->setAccessibleName(QStringLiteral("Buscar en Tidal la canción elegida"));
    connect(_review_btn, &QPushButton::clicked, this, [this] { reviewCurrent(); });
    heading->addWidget(_review_btn);
    nfColumn->addLayout(heading);
    _nf_note = makeLabel(nfFrame, QString(), fontPx(14), tone::GRAY);
    _nf_note->setObjectName(QStringLiteral("_nf_note"));
    _nf_note->setWordWrap(true);
    _nf_note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pack(nfColumn, _nf_note, {.above = 6, .side = 10, .align = Pack::Align::Fill});
    // MISSING_COLUMNS closes the enumeration and so equals the number of columns before it, 3. The
    // header labels below and the cells in fillTable() follow the same order.
    _missing_table = new QTableWidget(0, MISSING_COLUMNS, nfFrame);
    _missing_table->setObjectName(QStringLiteral("_missing_table"));
    _missing_table->setAccessibleName(QStringLiteral("Canciones que no llegaron tal cual a Tidal"));
    _missing_table->setHorizontalHeaderLabels(
        {QStringLiteral("Playlist"), QStringLiteral("Canción"), QStringLiteral("Motivo")});
    _missing_table->verticalHeader()->hide();
    // Two lines a row: the song, then its album and duration.
    _missing_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The height is worked out from the font, as the rows are fixed and do not adapt to their
    // contents: a line spacing of 17 gives 2 × 17 + 10 = 44.
    _missing_table->verticalHeader()->setDefaultSectionSize(2 * _missing_table->fontMetrics().lineSpacing() +
                                                            10);
    _missing_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _missing_table->setWordWrap(false);
    _missing_table->setTextElideMode(Qt::ElideRight);
    setUpRowView(_missing_table);
    _missing_table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    _missing_table->setMinimumHeight(
        _missing_table->horizontalHeader()->sizeHint().height() +
        MISSING_MIN_ROWS * _missing_table->verticalHeader()->defaultSectionSize() + 4);
    pack(nfColumn, _missing_table,
         {.above = 4, .below = 8, .side = 6, .align = Pack::Align::Fill, .stretch = 1});
    // The keyboard takes the same way as the button but does not pass through its disabled state,
    // so reviewCurrent() has to check the row itself.
    setViewEnterAction(_missing_table, [this] { reviewCurrent(); });
    connect(_missing_table, &QTableWidget::itemSelectionChanged, this, [this] { updateReviewButton(); });
    pack(column, nfFrame, {.above = 14, .side = 60, .align = Pack::Align::Fill, .stretch = 1});

    // Each button is as wide as its text.
    auto* buttons = new QWidget(content);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    _sync_now_btn = makeTextButton(buttons, QStringLiteral("Sincronizar ahora"), 150, 28, fontPx(14, true),
                                   button_tone::PRIMARY);
    _sync_now_btn->setObjectName(QStringLiteral("_sync_now_btn"));
    // Stays hidden until updateSyncAgain() finds a reason to offer it.
    _sync_now_btn->hide();
    connect(_sync_now_btn, &QPushButton::clicked, this, [this] { syncAgain(); });
    row->addWidget(_sync_now_btn);
    _new_sync_btn = makeTextButton(buttons, QStringLiteral("Nueva sincronización"), 150, 28, fontPx(14, true),
                                   button_tone::PRIMARY);
    _new_sync_btn->setObjectName(QStringLiteral("_new_sync_btn"));
    _new_sync_btn->setToolTip(QStringLiteral("Vuelve a las opciones para elegir qué sincronizar"));
    _export_btn = makeTextButton(buttons, QStringLiteral("Exportar lista (.txt)"), 120, 28, fontPx(13),
                                 button_tone::SECONDARY);
    _export_btn->setObjectName(QStringLiteral("_export_btn"));
    auto* homeBtn = makeTextButton(buttons, QStringLiteral("Volver al inicio"), 120, 28, fontPx(13),
                                   button_tone::SECONDARY);
    homeBtn->setObjectName(QStringLiteral("_home_btn"));
    row->addWidget(_new_sync_btn);
    row->addWidget(_export_btn);
    row->addWidget(homeBtn);
    connect(_new_sync_btn, &QPushButton::clicked, this, [this] { m_app.show(Screen::SyncOptions); });
    connect(_export_btn, &QPushButton::clicked, this, [this] { exportNotFound(); });
    connect(homeBtn, &QPushButton::clicked, this, [this] { m_app.show(Screen::Auth); });
    pack(column, buttons, {.above = 14});
    _export_lbl = makeMessageLabel(content, fontPx(13), tone::GRAY, QStringLiteral("Exportación"));
    _export_lbl->setObjectName(QStringLiteral("_export_lbl"));
    pack(column, _export_lbl, {.above = 6, .below = 12, .side = 60, .align = Pack::Align::Fill});
}

// Returns the label that holds the number, not the card. `caption` is an optional way out for the
// label above it, used for the one card whose caption changes between a run and a preview.
QLabel* ResultsView::makeStatCard(QWidget* parent, QGridLayout* grid, int col, const QString& label,
                                  const QString& value, const char* color, QLabel** caption) {
    auto* card = new QFrame(parent);
    setSurface(card, surface::ROUND10);
    // With the width's hint ignored and the same stretch in each column, the cards share the width
    // evenly, however long their captions are.
    card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 10, 0, 10);
    column->setSpacing(0);
    QLabel* captionLbl = makeLabel(card, label, fontPx(14), tone::GRAY);
    if (caption != nullptr) *caption = captionLbl;
    pack(column, captionLbl, {.above = 10, .below = 2});
    QLabel* valueLbl = makeLabel(card, value, fontPx(28, true), color);
    valueLbl->setAccessibleName(label);
    pack(column, valueLbl, {.below = 10});
    grid->addWidget(card, 0, col);
    return valueLbl;
}

std::filesystem::path ResultsView::reportPath() const {
    const auto& results = m_app.app_state.results;
    // Without results the default name is used, so a report already on disk can still be exported.
    return results ? results->not_found_file : std::string(NOT_FOUND_FILE);
}

void ResultsView::on_show() {
    // A reference into app_state, read anew at each showing. It may be empty, so every count below
    // has a value for that case.
    const std::optional<SyncResults>& results = m_app.app_state.results;
    const qsizetype correct = results ? static_cast<qsizetype>(results->successful.size()) : 0;
    const qsizetype withErrors = results ? static_cast<qsizetype>(results->failed.size()) : 0;
    const qsizetype notReached = results ? static_cast<qsizetype>(results->not_reached.size()) : 0;
    const bool stopped = results && results->stopped;
    _ok_card->setText(QString::number(correct));
    _fail_card->setText(QString::number(withErrors));
    // Every row of the table, as the note above it counts them kind by kind.
    _nf_card->setText(QString::number(results ? results->missing.size() : 0));

    const bool preview = results && results->preview;
    // A preview copied nothing: its tracks are those that would not arrive as they are.
    const QString arrived = preview ? QStringLiteral("no llegarían") : QStringLiteral("no llegaron");
    _nf_heading->setText(QStringLiteral("Canciones que %1 tal cual a Tidal:").arg(arrived));
    _missing_table->setAccessibleName(QStringLiteral("Canciones que %1 tal cual a Tidal").arg(arrived));
    m_nfCaption->setText(preview ? QStringLiteral("⚠ No llegarían tal cual")
                                 : QStringLiteral("⚠ No llegaron tal cual"));
    _nf_card->setAccessibleName(m_nfCaption->text());
    if (preview)
        _title_lbl->setText(stopped ? QStringLiteral("Vista previa cancelada: nada cambió en Tidal")
                                    : QStringLiteral("Vista previa: nada cambió en Tidal"));
    else
        _title_lbl->setText(stopped ? QStringLiteral("Sincronización cancelada")
                                    : QStringLiteral("Resultado de la sincronización"));
    QString summary;
    // The mode comes from app_state, not from the results, so the wording depends on the mode
    // still being the one the run had.
    if (results && savedTracksRun(m_app.app_state)) {
        // The saved tracks are no playlist: say what became of them.
        if (correct > 0)
            summary =
                preview ? QStringLiteral("Favoritos revisados") : QStringLiteral("Favoritos sincronizados");
        else if (withErrors > 0)
            summary = QStringLiteral("No se pudieron sincronizar tus favoritos");
        else
            summary = QStringLiteral("Favoritos sin procesar");
    } else {
        // Processed means correct plus failed; playlists that were not reached are left out of it.
        // With 3 correct, 1 failed and 2 not reached, a stopped run shows "4 playlists
        // procesadas", "3 correctas", "1 con errores" and "2 sin procesar".
        summary = counted(correct + withErrors, QStringLiteral("playlist procesada"),
                          QStringLiteral("playlists procesadas")) +
                  QStringLiteral("   ·   ") +
                  counted(correct, QStringLiteral("correcta"), QStringLiteral("correctas")) +
                  QStringLiteral("   ·   ") + QStringLiteral("%1 con errores").arg(withErrors);
        if (stopped)
            summary += QStringLiteral("   ·   ") +
                       counted(notReached, QStringLiteral("sin procesar"), QStringLiteral("sin procesar"));
    }
    if (stopped)
        summary +=
            QStringLiteral("\nSe detuvo a petición tuya. Sincroniza de nuevo para completar el resto.");
    _summary_lbl->setText(summary);
    // One empty text per row of the table, which also forgets the choices of an earlier showing.
    // It must be sized here, before updateSyncAgain() reads it and before markChosen() writes to
    // it by row number.
    m_chosen.assign(results ? results->missing.size() : 0, QString());
    fillFailures();
    fillPlan();
    // Comes before updateReviewButton(), which reads the table's visibility and current row, both
    // set in here.
    fillTable();
    updateReviewButton();
    updateSyncAgain();
    _export_lbl->clear();
    updateExport();
}

void ResultsView::fillFailures() {
    const std::optional<SyncResults>& results = m_app.app_state.results;
    // A named empty list gives both branches below the same type, so the reference binds to the
    // stored list without copying it.
    const std::vector<std::string> none;
    const std::vector<std::string>& failed = results ? results->failed : none;
    _failed_frame->setVisible(!failed.empty());
    // Folds away the details that may have been left open at an earlier showing, by way of the
    // toggled handler.
    _failed_details_btn->setChecked(false);
    _failed_table->setRowCount(static_cast<int>(failed.size()));
    QStringList details;
    for (int row = 0; row < _failed_table->rowCount(); ++row) {
        const std::string& name = failed[static_cast<std::size_t>(row)];
        const auto& failures = m_app.app_state.failures;
        // The reasons were gathered by the progress screen as each playlist failed and are matched
        // here by name. A failed playlist without such a record gets a general text that points to
        // that screen's details.
        const auto known = std::find_if(failures.begin(), failures.end(),
                                        [&name](const PlaylistFailure& f) { return f.playlist == name; });
        QString reason = known != failures.end() ? known->reason
                                                 : QStringLiteral(
                                                       "un error inesperado. «Detalles técnicos» "
                                                       "de la pantalla anterior muestra cuál.");
        // Makes the reason start with a capital, as it stands alone in its cell. The test is
        // needed because an empty text has no first character to change.
        if (!reason.isEmpty()) reason[0] = reason[0].toUpper();
        // The name alone is not enough: a playlist may really be called "Favoritos". It stands for
        // the saved tracks only if the run was one of saved tracks.
        const QString shownName = name == "Favoritos" && savedTracksRun(m_app.app_state)
                                      ? QStringLiteral("Tus favoritos")
                                      : QString::fromStdString(name);
        const QString cells[] = {shownName, reason};
        for (int col = 0; col < 2; ++col) {
            auto* item = new QTableWidgetItem(cells[col]);
            item->setToolTip(cells[col]);
            _failed_table->setItem(row, col, item);
        }
        // A detail may have several lines, one break per nested cause. They are drawn together
        // with arrows, "a" and "b" becoming "a ← b", so that the box shows one line per playlist.
        // The copy is there because replace() changes the text in place and the stored record must
        // stay whole.
        if (known != failures.end() && !known->detail.isEmpty())
            details << shownName + QStringLiteral(": ") +
                           QString(known->detail).replace('\n', QStringLiteral(" ← "));
    }
    fitColumns(_failed_table, 1, NAME_SHARE);
    // As tall as its rows, up to a few; more scroll.
    const int rows = std::clamp(_failed_table->rowCount(), 1, FAILED_MAX_ROWS);
    // The row count was held between 1 and 4 above, so 2 failures give room for 2 rows and 9 give
    // room for 4.
    _failed_table->setFixedHeight(_failed_table->horizontalHeader()->sizeHint().height() +
                                  rows * _failed_table->verticalHeader()->defaultSectionSize() + 4);
    _failed_details->setPlainText(details.isEmpty() ? QStringLiteral("No hay más detalles de estos fallos.")
                                                    : details.join(QLatin1Char('\n')));
}

void ResultsView::fillPlan() {
    const std::optional<SyncResults>& results = m_app.app_state.results;
    const bool shown = results && results->preview;
    _plan_frame->setVisible(shown);
    // The gap has to be closed along with the frame, or an ordinary run would show an empty strip.
    // A layout does not notice a spacer's new size by itself, hence the invalidate() that follows.
    m_planRow->itemAt(0)->spacerItem()->changeSize(0, shown ? 14 : 0);
    m_planRow->invalidate();
    // The plan and the tracks share the room evenly; without a plan the tracks have it all.
    m_column->setStretchFactor(m_planRow, shown ? 1 : 0);
    // Cleared before the early return, so that no rows of an earlier preview remain in the hidden
    // table.
    _plan_table->setRowCount(0);
    if (!results || !results->preview) return;
    const std::vector<PlannedChange>& plan = results->plan;
    _plan_lbl->setText(plan.empty() ? QStringLiteral("La sincronización no cambiaría ninguna playlist.")
                                    : QStringLiteral("Lo que la sincronización haría en Tidal:"));
    // With an empty plan the frame stays, as its label says that nothing would change, but the
    // table without rows is hidden.
    _plan_table->setVisible(!plan.empty());
    _plan_table->setRowCount(static_cast<int>(plan.size()));
    for (int row = 0; row < _plan_table->rowCount(); ++row) {
        const PlannedChange& change = plan[static_cast<std::size_t>(row)];
        const QString cells[] = {QString::fromStdString(change.playlist), planLine(change)};
        for (int col = 0; col < 2; ++col) {
            auto* item = new QTableWidgetItem(cells[col]);
            item->setToolTip(cells[col]);
            _plan_table->setItem(row, col, item);
        }
    }
    fitColumns(_plan_table, 1, PLAN_NAME_SHARE);
}

bool ResultsView::reviewable(int row) const {
    const std::optional<SyncResults>& results = m_app.app_state.results;
    // Accepts any row number, including the -1 that a table without a current cell reports, so
    // callers need not check it first.
    if (!results || row < 0 || static_cast<std::size_t>(row) >= results->missing.size()) return false;
    const MissingTrack& track = results->missing[static_cast<std::size_t>(row)];
    // The Spotify ID is the key under which markChosen() finds the rows of a song. With an empty
    // one, a single choice would mark all rows that have no ID.
    return track.kind != MissingTrack::Kind::cannot_copy && !track.spotify_id.empty();
}

void ResultsView::updateReviewButton() {
    const int row = _missing_table->currentRow();
    // A cell can remain current after its selection has been cleared, so both are asked for. With
    // no selection the tooltip tells the user to pick a row instead of explaining why this one
    // cannot be searched.
    const bool selected = row >= 0 && !_missing_table->selectedItems().isEmpty();
    const bool can = selected && reviewable(row);
    _review_btn->setEnabled(can);
    // isVisibleTo() tells whether the table would show once this screen does. isVisible() would
    // say no while the screen itself is still hidden, and the button would disappear with it.
    _review_btn->setVisible(_missing_table->isVisibleTo(this));
    if (can)
        _review_btn->setToolTip(QStringLiteral("Busca esta canción en Tidal y elige su pista a mano"));
    else
        _review_btn->setToolTip(selected
                                    ? QStringLiteral("Los archivos locales, los episodios y las canciones "
                                                     "duplicadas no se buscan a mano")
                                    : QStringLiteral("Elige una canción en la tabla"));
}

void ResultsView::reviewCurrent() {
    Q_ASSERT(QThread::currentThread() == thread());
    const int row = _missing_table->currentRow();
    if (!reviewable(row)) return;
    // A copy, so that what follows does not hold a reference into results that a later run
    // replaces.
    const MissingTrack track = m_app.app_state.results->missing[static_cast<std::size_t>(row)];
    auto* dialog = new TrackSearchDialog(window(), m_app, track);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once and this handler runs later, when the local `track` is gone; the ID
    // is therefore captured by value.
    connect(dialog, &QDialog::accepted, this, [this, dialog, spotifyId = track.spotify_id] {
        if (dialog->chosen()) markChosen(spotifyId, *dialog->chosen());
    });
    dialog->open();
}

// Marks all rows of the song, not just the one that was searched: a track missing from three
// playlists gets three marks. It needs the results to be present and the table to be filled from
// them.
void ResultsView::markChosen(const std::string& spotifyId, const TidalTrack& track) {
    const std::vector<MissingTrack>& missing = m_app.app_state.results->missing;
    const QString sentence = chosenSentence(track);
    for (std::size_t row = 0; row < missing.size(); ++row) {
        // A row that cannot be copied keeps its own reason even when it has the same ID, as a
        // duplicate entry may: choosing a match does not change why it was left out.
        if (missing[row].spotify_id != spotifyId || missing[row].kind == MissingTrack::Kind::cannot_copy)
            continue;
        m_chosen[row] = sentence;
        // The cell exists, because fillTable() sets an item in every column of every row.
        QTableWidgetItem* item = _missing_table->item(static_cast<int>(row), REASON);
        item->setText(chosenShortText());
        item->setToolTip(sentence);
    }
    // The new text in the reason column may need another width, so the columns are fitted again.
    fitColumns(_missing_table, SONG, NAME_SHARE);
    updateReviewButton();
    updateSyncAgain();
}

// Decides the way forward from the results and from m_chosen, so it runs when the screen is shown
// and again after each choice. After an ordinary run the button needs at least one chosen track;
// after a preview it is offered at once.
void ResultsView::updateSyncAgain() {
    const std::optional<SyncResults>& results = m_app.app_state.results;
    const bool preview = results && results->preview;
    const bool chosen =
        std::any_of(m_chosen.begin(), m_chosen.end(), [](const QString& c) { return !c.isEmpty(); });
    // Not "Sincronizar de nuevo": beside "Nueva sincronización" the two would read alike.
    _sync_now_btn->setText(preview ? QStringLiteral("Sincronizar ahora")
                                   : QStringLiteral("Repetir con lo elegido"));
    _sync_now_btn->setAccessibleName(
        preview ? QStringLiteral("Sincronizar ahora, de verdad, la misma selección")
                : QStringLiteral("Repetir la sincronización de la misma selección con las pistas elegidas"));
    _sync_now_btn->setToolTip(
        preview ? QStringLiteral("Hace de verdad lo que la vista previa muestra")
                : QStringLiteral("Sincroniza otra vez la misma selección, con las pistas elegidas a mano"));
    const bool offered = preview || chosen;
    _sync_now_btn->setVisible(offered);
    // The way forward is the primary button and Enter's default.
    setTone(_new_sync_btn, offered ? button_tone::SECONDARY : button_tone::PRIMARY);
    // The default button must change together with the visibility: Enter would otherwise belong to
    // a hidden button, or to the less likely of the two shown.
    setScreenDefault(this, offered ? _sync_now_btn : _new_sync_btn);
}

QWidget* ResultsView::firstFocus() const {
    // Follows what updateSyncAgain() decided, so the first focus and Enter's default are the same
    // button.
    return _sync_now_btn->isVisibleTo(this) ? _sync_now_btn : _new_sync_btn;
}

void ResultsView::syncAgain() {
    // Must be set before the progress screen is shown, since that screen's on_show() reads it as
    // it starts the run; otherwise a preview would be followed by another one. Mode, link and
    // left-out playlists are not touched, which is what makes it the same selection.
    m_app.app_state.preview = false;
    m_app.show(Screen::Progress);
}

void ResultsView::fillTable() {
    const std::optional<SyncResults>& results = m_app.app_state.results;
    // Removes the old items together with the current cell and the selection, so that the choice
    // of the first row below starts afresh.
    _missing_table->setRowCount(0);
    const std::vector<MissingTrack> none;
    const std::vector<MissingTrack>& tracks = results ? results->missing : none;
    _missing_table->setRowCount(static_cast<int>(tracks.size()));
    int row = 0;
    qsizetype notFound = 0;
    qsizetype skipped = 0;
    qsizetype unstreamable = 0;
    qsizetype otherVersion = 0;
    qsizetype cannotCopy = 0;
    for (const MissingTrack& track : tracks) {
        const Reason why = reason(track);
        const QString cells[MISSING_COLUMNS] = {QString::fromStdString(track.playlist), songText(track),
                                                why.shortText};
        for (int col = 0; col < MISSING_COLUMNS; ++col) {
            auto* item = new QTableWidgetItem(cells[col]);
            // The reason's tooltip carries the whole sentence; the other cells repeat their own
            // text, which may be cut short in the column.
            item->setToolTip(col == REASON ? why.sentence : cells[col]);
            _missing_table->setItem(row, col, item);
        }
        ++row;
        // Each kind has its own counter, so the five counts add up to the number of rows and to
        // the number on the card.
        switch (track.kind) {
            case MissingTrack::Kind::not_found:
                ++notFound;
                break;
            case MissingTrack::Kind::earlier_failure:
                ++skipped;
                break;
            case MissingTrack::Kind::unstreamable:
                ++unstreamable;
                break;
            case MissingTrack::Kind::other_version:
                ++otherVersion;
                break;
            case MissingTrack::Kind::cannot_copy:
                ++cannotCopy;
                break;
        }
    }
    fitColumns(_missing_table, SONG, NAME_SHARE);
    // The first track that can be looked for by hand is ready for "Buscar en Tidal…".
    for (int r = 0; r < _missing_table->rowCount(); ++r) {
        // With two rows that cannot be copied followed by one not found, the third becomes
        // current. If no row qualifies, none is made current and the search button stays disabled.
        if (!reviewable(r)) continue;
        _missing_table->setCurrentCell(r, 0);
        break;
    }
    _missing_table->setVisible(!tracks.empty());
    if (tracks.empty()) {
        _nf_note->setText(QStringLiteral("¡Todo encontrado! No hay canciones sin coincidencia en Tidal."));
        return;
    }
    // The kinds in the words of the table's reasons; together they make the card's count.
    QStringList kinds;
    if (notFound > 0)
        kinds << counted(notFound, QStringLiteral("no encontrada"), QStringLiteral("no encontradas"));
    if (skipped > 0) kinds << counted(skipped, QStringLiteral("omitida"), QStringLiteral("omitidas"));
    if (unstreamable > 0)
        kinds << counted(unstreamable, QStringLiteral("no disponible"), QStringLiteral("no disponibles"));
    if (otherVersion > 0)
        kinds << counted(otherVersion, QStringLiteral("en otra versión"), QStringLiteral("en otra versión"));
    if (cannotCopy > 0)
        kinds << counted(cannotCopy, QStringLiteral("no copiable"), QStringLiteral("no copiables"));
    // Done before joining: the separators keep their ordinary spaces, so a narrow window breaks
    // the note between two kinds and not inside one.
    for (QString& kind : kinds) kind = unbroken(kind);
    _nf_note->setText(kinds.join(QStringLiteral("  ·  ")));
}

void ResultsView::updateExport() {
    // The report must hold something to count here, since an empty one gives the user nothing.
    // Either source is enough to enable the button, and the save handler sorts out which one the
    // chosen name asks for.
    const bool hasReport = reportIsPlainFile(reportPath(), true);
    const bool hasRows = !csvRows(m_app.app_state.results).empty();
    _export_btn->setEnabled(hasReport || hasRows);
    _export_btn->setToolTip(hasReport || hasRows
                                ? QString()
                                : QStringLiteral("Todavía no hay canciones no encontradas que exportar"));
}

void ResultsView::exportNotFound() {
    const std::filesystem::path report = reportPath();
    // The report on disk may have come or gone since the screen was shown, so the state is worked
    // out again and then read back from the button.
    updateExport();
    if (!_export_btn->isEnabled()) return;

    auto* dialog = new QFileDialog(window(), QStringLiteral("Guardar lista de canciones no encontradas"));
    dialog->setObjectName(QStringLiteral("export_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Must agree with the first name filter below, which is the one selected at the start; the
    // handler further down takes over when the user changes it.
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    dialog->setNameFilters(
        {QStringLiteral("Archivos de texto (*.txt)"), csvFilter(), QStringLiteral("Todos los archivos (*)")});
    // Without a folder from the app the dialog keeps its own starting folder.
    if (!m_app.exportFolder().isEmpty()) dialog->setDirectory(m_app.exportFolder());
    dialog->selectFile(QStringLiteral("canciones_no_encontradas.txt"));
    // The chosen filter gives a name without a suffix its own.
    connect(dialog, &QFileDialog::filterSelected, dialog, [dialog](const QString& filter) {
        dialog->setDefaultSuffix(filter == csvFilter() ? QStringLiteral("csv") : QStringLiteral("txt"));
    });
    std::error_code error;
    // Fixed now because the saving happens later, when a relative path could mean another folder.
    // On failure this overload returns an empty path instead of throwing, and the save handler
    // then treats the report as missing.
    const std::filesystem::path source = std::filesystem::absolute(report, error);
    connect(dialog, &QFileDialog::fileSelected, this, [this, source](const QString& chosen) {
        if (chosen.isEmpty()) return;
        const std::filesystem::path target(QFile::encodeName(chosen).toStdString());
        try {
            // The name decides, not the filter: "lista.CSV" is written as CSV even while the text
            // filter is selected, and any other ending gets the text report.
            if (chosen.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) {
                writeCsv(target, csvRows(m_app.app_state.results));
            } else if (!reportIsPlainFile(source, false)) {
                // Reached when the button was enabled by the CSV rows alone, or when the report
                // has gone since. The target has not been opened at this point, so an existing
                // file under the chosen name is not emptied.
                _export_lbl->setText(
                    QStringLiteral("No hay informe de canciones no encontradas que guardar; "
                                   "elige CSV para guardar la lista de esta sincronización."));
                setTone(_export_lbl, tone::RED);
                return;
            } else {
                copyReport(source, target);
            }
            _export_lbl->setText(QStringLiteral("Lista guardada en %1").arg(chosen));
            setTone(_export_lbl, tone::GREEN);
        } catch (const std::filesystem::filesystem_error& e) {
            // Both writers report through filesystem_error, so one handler covers them. The name
            // and the cause go in through a single arg() call, which leaves a percent sign in the
            // file name as it is.
            _export_lbl->setText(
                QStringLiteral("No se pudo guardar la lista en %1: %2").arg(chosen, saveFailure(e.code())));
            setTone(_export_lbl, tone::RED);
        }
    });
    dialog->open();
}

}  // namespace listferry::gui
