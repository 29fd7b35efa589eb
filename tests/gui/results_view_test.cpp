// The results screen: this run's counts, summary and missing tracks, and the export of the whole
// not-found report through the save dialog.
#include <sys/stat.h>
#include <unistd.h>

#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <memory>

#include "gui/app.h"
#include "gui/look.h"
#include "gui/views/results.h"
#include "gui_test_support.h"

using namespace listferry::gui;
using namespace listferry::gui::testing;
namespace fs = std::filesystem;

namespace {

// The note expected whenever a run leaves no missing track, and also when there are no results at
// all: the first test compares it in each of its rows.
const QString ALL_FOUND = QStringLiteral("¡Todo encontrado! No hay canciones sin coincidencia en Tidal.");
const std::string RULE(60, '=');
// Two playlists and three songs, with a rule of 60 signs above and below each heading. Neither
// heading is "Playlist: Favorites", the one copyReport() translates, so the tests can compare an
// exported copy with this text byte for byte.
const std::string REPORT = RULE + "\nPlaylist: Mix\n" + RULE + "\nSong A - Artist A\nSong B - Artist B\n" +
                           RULE + "\nPlaylist: Rock\n" + RULE + "\nSong C - Artist C\n";

// A track placed as its live version ("<title> (Live)") because TIDAL has no studio take.
listferry::MissingTrack otherVersion(std::string playlist, std::string spotifyId, std::string artists,
                                     const std::string& title) {
    // Positional initialisation: kind, why, playlist, Spotify id, artists, title, album, duration
    // in milliseconds, next try. The order must follow the struct's. The 200000 ms come out as
    // 3:20 wherever the length is shown (200 s = 3 × 60 + 20). The title comes by reference
    // because it is needed again below for the TIDAL title.
    listferry::MissingTrack track{listferry::MissingTrack::Kind::other_version,
                                  listferry::MissingTrack::Why::none,
                                  std::move(playlist),
                                  std::move(spotifyId),
                                  std::move(artists),
                                  title,
                                  "",
                                  200000,
                                  {}};
    track.tidal_id = "42";
    track.tidal_title = title + " (Live)";
    // The version flags, not the "(Live)" in the title, are what gives "(en directo)" in the
    // tooltip and the CSV: describeVersion() turns `live` into those words.
    track.placed.live = true;
    return track;
}

// A track of `kind` with a Spotify id; a placed or unstreamable one names its TIDAL track.
listferry::MissingTrack track(listferry::MissingTrack::Kind kind, std::string playlist, std::string artists,
                              std::string title, std::string album, std::int64_t durationMs) {
    // Shared by every call in the process and never reset between tests, so ids stay distinct
    // ("sp1", "sp2", and so on) but depend on which tests ran before. A test that checks an id
    // must build its track by hand.
    static int ids = 0;
    // Only a track that cannot be copied needs a cause, and here it is `duplicate`; the other
    // kinds take `none`. The next try is left empty, so a caller that wants a date sets it
    // afterwards.
    listferry::MissingTrack made{kind,
                                 kind == listferry::MissingTrack::Kind::cannot_copy
                                     ? listferry::MissingTrack::Why::duplicate
                                     : listferry::MissingTrack::Why::none,
                                 std::move(playlist),
                                 "sp" + std::to_string(++ids),
                                 std::move(artists),
                                 std::move(title),
                                 std::move(album),
                                 durationMs,
                                 {}};
    // Reads the title back from `made`, because the parameter was moved into it just above and no
    // longer has a known value.
    if (kind == listferry::MissingTrack::Kind::unstreamable) made.tidal_title = made.title;
    return made;
}

// The text with its no-break spaces as plain ones.
QString plain(QString text) { return text.replace(QChar::Nbsp, QLatin1Char(' ')); }

// Finds the save dialog by type among the application's top-level widgets. Hidden ones are passed
// over, so a dialog that was rejected but not yet deleted counts as closed. Returns null when none
// is open, which lets callers poll it with QTRY_VERIFY while the dialog comes up, and test that
// none did.
QFileDialog* openDialog() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog != nullptr && dialog->isVisible())
            return dialog;
    return nullptr;
}

}  // namespace

// Lets a RecordingVersion travel through QVariant, which the data table of
// describeVersionInSpanish() needs for its column. The macro has to stand outside any namespace
// and before the first use of the type there.
Q_DECLARE_METATYPE(listferry::RecordingVersion)

class TestResultsView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each test closes and destroys its own window. With Qt's default, closing the last one would
    // ask the application to quit, which would disturb the event loops of the tests that follow.
    void initTestCase() { qApp->setQuitOnLastWindowClosed(false); }
    // Runs before each test function and again before each row of its data, so no row sees the
    // state or files of another. The window's folder is also the working directory: that is why
    // the tests can write "songs not found.txt" by its bare name and then look for it under
    // m_window->dir().
    void init() {
        m_browser = std::make_unique<BrowserRecorder>();
        m_window = std::make_unique<WindowFixture>();
        m_window->open();
    }
    // The order matters. A test that failed halfway may leave the save dialog open, so that goes
    // first; then the workers finish while the window still exists; then the window goes, and last
    // the recorder, which was made before it.
    void cleanup() {
        if (QFileDialog* dialog = openDialog()) dialog->reject();
        WAIT_FOR_WORKERS();
        m_window.reset();
        m_browser.reset();
    }

    // The "no results" row leaves app_state.results unset, which must look the same as a run with
    // nothing in it: zeros and the plain note. The other rows check the agreement in number and
    // the sum: 2 correct and 1 failed give "3 playlists procesadas". "con errores" does not change
    // with the number.
    void showsThisRunsCountsSummaryAndMissingTracks_data() {
        QTest::addColumn<bool>("hasResults");
        QTest::addColumn<QStringList>("successful");
        QTest::addColumn<QStringList>("failed");
        QTest::addColumn<QString>("notFound");
        QTest::addColumn<QString>("summary");
        const QString none = "0 playlists procesadas   ·   0 correctas   ·   0 con errores";
        QTest::newRow("no results") << false << QStringList{} << QStringList{} << "0" << none;
        QTest::newRow("one of each: singular") << true << QStringList{"Favoritos"} << QStringList{} << "0"
                                               << "1 playlist procesada   ·   1 correcta   ·   0 con errores";
        QTest::newRow("plural") << true << QStringList{"Mix", "Rock"} << QStringList{"Jazz"} << "0"
                                << "3 playlists procesadas   ·   2 correctas   ·   1 con errores";
    }
    void showsThisRunsCountsSummaryAndMissingTracks() {
        QFETCH(bool, hasResults);
        QFETCH(QStringList, successful);
        QFETCH(QStringList, failed);
        QFETCH(QString, notFound);
        QFETCH(QString, summary);
        writeFile("songs not found.txt", REPORT);  // earlier runs' tracks: not this run's
        if (hasResults) {
            listferry::SyncResults results;
            for (const QString& name : successful) results.successful.push_back(name.toStdString());
            for (const QString& name : failed) results.failed.push_back(name.toStdString());
            m_window->app().app_state.results = results;
        }
        m_window->app().show(Screen::Results);
        QCOMPARE(label("_ok_card")->text(), QString::number(successful.size()));
        QCOMPARE(label("_fail_card")->text(), QString::number(failed.size()));
        QCOMPARE(label("_nf_card")->text(), notFound);
        QCOMPARE(label("_summary_lbl")->text(), summary);
        // Each failed playlist has its row, with a reason even when none was kept.
        auto* failedRows = m_window->find<QTableWidget>(Screen::Results, "_failed_table");
        QCOMPARE(m_window->find<QWidget>(Screen::Results, "_failed_frame")->isVisible(), !failed.isEmpty());
        QCOMPARE(failedRows->rowCount(), failed.size());
        for (int row = 0; row < failedRows->rowCount(); ++row) {
            QCOMPARE(failedRows->item(row, 0)->text(), failed[row]);
            // Only names were put in `failed`, with no reason, so the row has to fall back on the
            // general text. Just its opening words are compared, which leaves the rest of the
            // sentence free to change.
            QVERIFY(failedRows->item(row, 1)->text().startsWith(QStringLiteral("Un error inesperado")));
        }
        QCOMPARE(label("_nf_note")->text(), ALL_FOUND);
        QCOMPARE(label("_nf_heading")->text(), QStringLiteral("Canciones que no llegaron tal cual a Tidal:"));
        // After a real run the focus goes to the button for a new run; after a preview it goes to
        // "Sincronizar ahora" instead. The cast gives both sides of QCOMPARE the same pointer
        // type.
        QCOMPARE(m_window->app().focusWidget(),
                 static_cast<QWidget*>(m_window->find<QPushButton>(Screen::Results, "_new_sync_btn")));
        // isHidden() tells whether the table itself was hidden, whatever its parents do;
        // !isVisible() would also hold if only a frame around it were hidden.
        QVERIFY(table()->isHidden());
        QVERIFY(exportBtn()->isEnabled());  // the report of earlier runs can still be exported whole
        // A run that wrote has no plan, and nothing to run again.
        QVERIFY(m_window->find<QWidget>(Screen::Results, "_plan_frame")->isHidden());
        QVERIFY(syncNowBtn()->isHidden());
    }

    // Each planned change becomes one row, in the order of the plan, with the playlist's name and
    // a phrase chosen from the action and its numbers. The three numbers of a change are the
    // tracks, those added and those removed.
    void aPreviewListsWhatARunWouldChange() {
        using listferry::PlannedChange;
        using Action = PlannedChange::Action;
        listferry::SyncResults results;
        results.preview = true;
        results.successful = {"Nueva", "Igual", "Más", "Otra", "Orden", "Una", "Favoritos"};
        results.failed = {"Rota"};
        // clang-format off
        results.plan = {
            {Action::create,        "Nueva",     12, 12, 0},
            {Action::create,        "Una",       1,  1,  0},
            {Action::unchanged,     "Igual",     1,  0,  0},
            {Action::unchanged,     "Igual2",    30, 0,  0},
            {Action::append,        "Más",       13, 1,  0},
            {Action::append,        "Más2",      20, 5,  0},
            {Action::rewrite,       "Otra",      10, 3,  2},
            {Action::rewrite,       "Otra2",     10, 1,  1},
            {Action::rewrite,       "Orden",     8,  0,  0},
            {Action::add_favorites, "Favoritos", 0,  4,  0},
            {Action::add_favorites, "Favoritos", 0,  1,  0},
            {Action::add_favorites, "Favoritos", 0,  0,  0},
        };
        // Row i belongs to plan entry i. Appending to a list of 13 with 1 new track reads "Añadir
        // 1 canción": the added count is told, not the total. A rewrite of {10, 3, 2} reads "2
        // quitadas, 3 añadidas", while {8, 0, 0} adds and removes nothing and so is a reorder of
        // 8. Favourites with 0 to add read "Sin cambios".
        const QStringList expected = {
            "Crear con 12 canciones",
            "Crear con 1 canción",
            "Sin cambios (1 canción)",
            "Sin cambios (30 canciones)",
            "Añadir 1 canción",
            "Añadir 5 canciones",
            "Reescribir: 2 quitadas, 3 añadidas",
            "Reescribir: 1 quitada, 1 añadida",
            "Reordenar (8 canciones)",
            "Añadir 4 a Favoritos",
            "Añadir 1 a Favoritos",
            "Sin cambios",
        };
        // clang-format on
        results.missing = {{listferry::MissingTrack::Kind::not_found,
                            listferry::MissingTrack::Why::none,
                            "Nueva",
                            "sp1",
                            "Ana",
                            "Canción",
                            "",
                            0,
                            {}},
                           otherVersion("Nueva", "sp2", "Ana", "Otra")};
        // The state gets a copy, so the local `results` stays whole and its plan can be compared
        // with the table further down.
        m_window->app().app_state.results = results;
        m_window->app().show(Screen::Results);

        QCOMPARE(label("_title_lbl")->text(), QStringLiteral("Vista previa: nada cambió en Tidal"));
        auto* plan = m_window->find<QTableWidget>(Screen::Results, "_plan_table");
        QVERIFY(plan->isVisible());
        QCOMPARE(plan->rowCount(), static_cast<int>(expected.size()));
        // The row count was compared just before, and a failed QCOMPARE leaves the function, so
        // neither `expected` nor the plan is read past its end.
        for (int row = 0; row < plan->rowCount(); ++row) {
            QCOMPARE(plan->item(row, 0)->text(),
                     QString::fromStdString(results.plan[static_cast<std::size_t>(row)].playlist));
            QCOMPARE(plan->item(row, 1)->text(), expected[row]);
        }
        // The tracks TIDAL lacks are this run's, as after any run, and can be reviewed; they are
        // those that would not arrive, since nothing was copied.
        QCOMPARE(label("_nf_heading")->text(),
                 QStringLiteral("Canciones que no llegarían tal cual a Tidal:"));
        // The card's label holds just the number. Its caption is checked through the accessible
        // name, which has to change to the conditional in a preview as the heading does.
        QCOMPARE(label("_nf_card")->accessibleName(), QStringLiteral("⚠ No llegarían tal cual"));
        // The two tracks of `missing` in their order: row 0 was not found, row 1 is the live
        // version. Column 2 holds the reason.
        QCOMPARE(table()->rowCount(), 2);
        QCOMPARE(table()->item(1, 2)->text(), QStringLiteral("Otra versión"));
        QVERIFY(m_window->find<QPushButton>(Screen::Results, "_review_btn")->isEnabled());
        QVERIFY(syncNowBtn()->isVisible());
        QCOMPARE(syncNowBtn()->text(), QStringLiteral("Sincronizar ahora"));
        QCOMPARE(m_window->app().focusWidget(), static_cast<QWidget*>(syncNowBtn()));  // the way forward
    }

    // `calls` lists what the engine must be asked during the real run, in order. The preview's own
    // calls come earlier and are cut off before comparing. `uri` is empty except for a single
    // playlist, and the request's playlist_reference has to be equally empty in those rows.
    void syncNowRunsTheSameSelectionForReal_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QStringList>("calls");  // of the real run
        QTest::newRow("all, less one left out")
            << "all"
            << "" << QStringList{"get_user_playlist_mappings()", "sync_playlists_wrapper(Mix, Rock)"};
        QTest::newRow("one playlist")
            << "specific"
            << "spotify:playlist:XYZ"
            << QStringList{"get_spotify_playlist(spotify:playlist:XYZ)", "get_tidal_playlists_wrapper()",
                           "sync_playlists_wrapper(Playlist spotify:playlist:XYZ)"};
        QTest::newRow("favourites") << "favorites"
                                    << "" << QStringList{"sync_favorites_wrapper()"};
    }
    // Goes the whole way a user would: preview on the progress screen, its results, then the
    // button that runs it again. The selection is set once, before the preview, so what the second
    // run receives must have been kept through it. Only the preview flag may differ.
    void syncNowRunsTheSameSelectionForReal() {
        QFETCH(QString, mode);
        QFETCH(QString, uri);
        QFETCH(QStringList, calls);
        FakeEngine& engine = m_window->engine();
        engine.mappings = [] { return mappingsNamed({"Mix", "Rock"}); };
        // Gives the preview something to show. The real run must end with an empty plan, which
        // proves that this change was not carried over into its results.
        engine.plan = [] {
            return std::vector<listferry::PlannedChange>{
                {listferry::PlannedChange::Action::append, "Mix", 3, 1, 0}};
        };
        m_window->connectBoth();
        AppState& state = m_window->app().app_state;
        state.sync_mode = mode.toStdString();
        state.specific_uri = uri.toStdString();
        // Set in every row but checked only for "all", the mode where leaving playlists out has a
        // meaning here.
        state.excluded_playlists = {"id-jazz"};
        state.preview = true;
        // Showing the progress screen is what starts the run, so the mode, the reference, the
        // exclusions and the preview flag must all be in the state before this line.
        m_window->app().show(Screen::Progress);
        QTRY_VERIFY(state.results.has_value());
        QVERIFY(engine.lastRequest().preview);
        click(m_window->find<QPushButton>(Screen::Progress, "_results_btn"));
        QCOMPARE(m_window->app().currentScreen(), Screen::Results);
        // The engine keeps one list of calls for its whole life. This mark separates the two runs:
        // everything from this index on belongs to the real one.
        const std::size_t previewCalls = engine.calls().size();

        click(syncNowBtn());
        QCOMPARE(m_window->app().currentScreen(), Screen::Progress);
        // The preview's results must be gone by now for this to wait for anything. If they were
        // still there it would pass at once, and the check of `preview` that follows would fail.
        QTRY_VERIFY(state.results.has_value());
        QVERIFY(!state.results->preview);
        QVERIFY(state.results->plan.empty());
        const listferry::sync::SyncRequest request = engine.lastRequest();
        QVERIFY(!request.preview);
        QCOMPARE(QString::fromStdString(request.playlist_reference), uri);
        // Taken as a copy once the results are in, then sliced from the mark. If the preview made
        // 3 calls, the loop starts at index 3 and `real` holds only the later ones.
        const std::vector<std::string> all = engine.calls();
        QStringList real;
        for (std::size_t i = previewCalls; i < all.size(); ++i) real << QString::fromStdString(all[i]);
        QCOMPARE(real, calls);
        if (mode == "all")
            QVERIFY(engine.lastConfig()["excluded_playlists"] == listferry::Json::array({"id-jazz"}));
        WAIT_FOR_WORKERS();
    }

    // Each row: the playlist, the song on two lines (artists and title; album and duration), and the
    // reason as one word whose tooltip says it whole, with dates in Spanish whatever the locale.
    void everyKindOfMissingTrackIsListedWithItsReason() {
        using listferry::MissingTrack;
        using Kind = MissingTrack::Kind;
        using Why = MissingTrack::Why;
        // A default-constructed QLocale is the current default, kept here to be put back. The C
        // locale has English month names, so "dic" in the tooltip below can only come from a
        // locale chosen for the text. The guard restores the default even when a failed comparison
        // leaves the function early.
        const QLocale before;
        QLocale::setDefault(QLocale::c());
        const auto restore = qScopeGuard([before] { QLocale::setDefault(before); });
        listferry::SyncResults results;
        results.successful = {"Noche", "Mix"};
        // The day of this time shows up as "23 dic 2026" in the tooltip. The hour is not shown.
        const auto nextTry = listferry::parse_local_time("2026-12-23 10:00:00");
        // The rows cover which parts of the song's text drop out when empty. With album and 187000
        // ms the second line is "Álbum · 3:07" (187 s = 3 × 60 + 7); with no album and 61000 ms it
        // is just "1:01"; with neither there is no second line. Without artists the title stands
        // alone, with no dash before it. A skipped track without a date says "más adelante".
        results.missing = {
            {Kind::not_found, Why::none, "Noche", "sp1", "Ana, Luis", "Canción", "Álbum", 187000, {}},
            {Kind::earlier_failure, Why::none, "Noche", "sp2", "Ana", "Otra", "", 0, nextTry},
            {Kind::earlier_failure, Why::none, "Noche", "sp4", "Ana", "Luego", "", 0, {}},
            {Kind::cannot_copy, Why::local_file, "Mix", "", "Yo", "grabación.mp3", "", 61000, {}},
            {Kind::cannot_copy, Why::episode, "Mix", "ep1", "", "Episodio 4", "", 0, {}},
            {Kind::cannot_copy, Why::duplicate, "Mix", "sp3", "Ana", "Canción", "Álbum", 187000, {}},
        };
        m_window->app().app_state.results = results;
        m_window->app().show(Screen::Results);
        QCOMPARE(table()->columnCount(), 3);
        // What one row must show: the three cells from left to right, and the tooltip of the last
        // one, the reason.
        struct Row {
            QStringList cells;
            QString tooltip;
        };
        // clang-format off
        const Row expected[] = {
            {{"Noche", "Ana, Luis – Canción\nÁlbum · 3:07", "No encontrada"},
             "Tidal no tiene esta canción, o no se encontró con su nombre, artistas y duración."},
            {{"Noche", "Ana – Otra", "Omitida"},
             "No se encontró en una sincronización anterior; se buscará de nuevo a partir del 23 dic 2026."},
            {{"Noche", "Ana – Luego", "Omitida"},
             "No se encontró en una sincronización anterior; se buscará de nuevo más adelante."},
            {{"Mix", "Yo – grabación.mp3\n1:01", "No copiable"},
             "Los archivos locales de Spotify no están en el catálogo: no se pueden copiar."},
            {{"Mix", "Episodio 4", "No copiable"}, "Es un episodio de podcast, y Tidal no tiene podcasts."},
            {{"Mix", "Ana – Canción\nÁlbum · 3:07", "No copiable"},
             "La canción ya está en la playlist: Tidal la guarda una sola vez."},
        };
        // clang-format on
        QCOMPARE(table()->rowCount(), static_cast<int>(std::size(expected)));
        // The count of rows was matched against `expected` first, which keeps expected[r] within
        // the array.
        for (int r = 0; r < table()->rowCount(); ++r) {
            const Row& row = expected[r];
            QStringList cells;
            for (int c = 0; c < table()->columnCount(); ++c) cells << table()->item(r, c)->text();
            QCOMPARE(cells, row.cells);
            QCOMPARE(table()->item(r, 2)->toolTip(), row.tooltip);
            QCOMPARE(table()->item(r, 1)->toolTip(), row.cells[1]);  // the song whole, if cut
        }
        QCOMPARE(table()->horizontalHeaderItem(1)->text(), QStringLiteral("Canción"));
    }

    // At the window's width every column shows whole, with no scroll bar sideways; widened, the
    // song's column takes the new room and the table still fills its width exactly.
    void theTableFitsTheWindowAndGrowsWithIt_data() {
        // The first width is the window's own, the second leaves room to spare. The lower bound on
        // the table's width below follows from them: 780 − 120 − 12 − 16 = 632, and 1100 − 148 =
        // 952, so the table has to grow by about as much as the window does.
        QTest::addColumn<int>("width");
        QTest::newRow("at the window's width") << 780;
        QTest::newRow("widened") << 1100;
    }
    void theTableFitsTheWindowAndGrowsWithIt() {
        QFETCH(int, width);
        listferry::SyncResults results;
        results.successful = {"Road trip"};
        const auto nextTry = listferry::parse_local_time("2026-12-23 10:00:00");
        // Long titles, two artists and four different reasons, so each column has contents whose
        // width matters.
        results.missing = {
            track(listferry::MissingTrack::Kind::not_found, "Road trip", "Rick Astley",
                  "Never Gonna Give You Up (Live)", "Live at Wembley", 221000),
            track(listferry::MissingTrack::Kind::earlier_failure, "Viejos éxitos", "Rosalía, Bad Bunny",
                  "La Noche de Anoche (Sesión)", "Sesiones", 203000),
            track(listferry::MissingTrack::Kind::unstreamable, "Focus", "Nils Frahm", "Says", "Spaces",
                  498000),
            otherVersion("Jazz", "sp4", "Jeff Buckley", "Hallelujah"),
        };
        // track() leaves the next try empty, so it is filled in here, by index: entry 1 is the
        // earlier failure.
        results.missing[1].next_try = nextTry;
        m_window->app().app_state.results = results;
        m_window->app().show(Screen::Results);
        ListferryApp& window = m_window->app();
        window.setMaximumWidth(QWIDGETSIZE_MAX);  // as a resizable window lets the user
        window.resize(width, window.height());
        // A resize takes effect through the event loop, hence the retries. The events still
        // pending are then processed so that the columns are measured after the last layout and
        // not in between.
        QTRY_COMPARE(window.width(), width);
        QTRY_VERIFY(table()->isVisible());
        QCoreApplication::processEvents();

        // QTableView makes sizeHintForColumn() protected, while in QAbstractItemView it is public.
        // The pointer to the base is there to be able to call it.
        const QAbstractItemView* view = table();
        QHeaderView* header = table()->horizontalHeader();
        QVERIFY(!table()->horizontalScrollBar()->isVisible());
        int total = 0;
        for (int col = 0; col < table()->columnCount(); ++col) {
            // A column is whole when it has room for its widest cell and for its heading, so the
            // larger of the two hints counts. With cells of 90 and a heading of 110, at least 110
            // is wanted.
            const int wanted = std::max(view->sizeHintForColumn(col), header->sectionSizeHint(col));
            QVERIFY2(table()->columnWidth(col) >= wanted, qPrintable(QStringLiteral("column %1: %2 < %3")
                                                                         .arg(col)
                                                                         .arg(table()->columnWidth(col))
                                                                         .arg(wanted)));
            total += table()->columnWidth(col);
        }
        // Equal, not just at most: a smaller sum would leave a bare strip at the right, and a
        // larger one would call for scrolling sideways.
        QCOMPARE(total, table()->viewport()->width());
        // The table takes the screen's width less its frame's margins: it grows with the window.
        QVERIFY(table()->width() > width - 2 * 60 - 2 * 6 - 16);
        // The playlist's and the reason's columns keep to their contents; the song's takes the rest.
        for (const int col : {0, 2}) {
            // The loop above set the lower bound for these columns and this one sets the upper: at
            // most 16 px beyond what they need. Together they show that the outer columns do not
            // share in the new room.
            const int wanted = std::max(view->sizeHintForColumn(col), header->sectionSizeHint(col));
            QVERIFY2(table()->columnWidth(col) <= wanted + 16, qPrintable(QString::number(col)));
        }
        QVERIFY(table()->columnWidth(1) > table()->viewport()->width() / 2);
    }

    // A playlist name far wider than the table takes at most a quarter of it, cut with "…", so that
    // the song and the reason still show.
    void aLongPlaylistNameIsCutNotTheOtherColumns() {
        // A name of 300 letters with no space in it, so it cannot be wrapped and has to be cut.
        listferry::SyncResults results;
        results.missing = {track(listferry::MissingTrack::Kind::not_found, QString(300, 'x').toStdString(),
                                 "Ana", "Canción", "Álbum", 187000)};
        m_window->app().app_state.results = results;
        m_window->app().show(Screen::Results);
        QTRY_VERIFY(table()->isVisible());
        const QAbstractItemView* view = table();
        QVERIFY(!table()->horizontalScrollBar()->isVisible());
        // With a viewport of 640 px the first column may take 160 at most. The other two must
        // still reach the width their contents ask for, so it is the name that gives way.
        QVERIFY(table()->columnWidth(0) <= table()->viewport()->width() / 4);
        QVERIFY(table()->columnWidth(2) >= view->sizeHintForColumn(2));
        QVERIFY(table()->columnWidth(1) >= view->sizeHintForColumn(1));
        // What the cut takes away stays within reach: the tooltip holds all 300 letters.
        QCOMPARE(table()->item(0, 0)->toolTip(), QString(300, 'x'));
    }

    // The card counts every row of the table; the line above the table counts the same rows kind by
    // kind, in the table's words, and never wraps inside a count.
    void theCardAndTheLineCountTheSameRows_data() {
        // Five counts, in the order of the `kinds` array in the test. A count of zero leaves its
        // kind out of the line altogether, as "one kind" shows. "en otra versión" has no plural
        // form of its own, so it reads the same for 1 and for 2.
        QTest::addColumn<QList<int>>(
            "perKind");  // not found, skipped, unstreamable, other version, cannot copy
        QTest::addColumn<QString>("note");
        QTest::newRow("one kind") << QList<int>{3, 0, 0, 0, 0} << "3 no encontradas";
        QTest::newRow("singulars")
            << QList<int>{1, 1, 1, 1, 1}
            << "1 no encontrada  ·  1 omitida  ·  1 no disponible  ·  1 en otra versión  ·  1 no copiable";
        // 28 + 9 + 3 + 2 + 1 = 43, the number the card must show, and the rows the table must
        // have. It is also the longest line here, for the check on its height.
        QTest::newRow("a long run") << QList<int>{28, 9, 3, 2, 1}
                                    << "28 no encontradas  ·  9 omitidas  ·  3 no disponibles  ·  2 en otra "
                                       "versión  ·  1 no copiable";
    }
    void theCardAndTheLineCountTheSameRows() {
        QFETCH(QList<int>, perKind);
        QFETCH(QString, note);
        using Kind = listferry::MissingTrack::Kind;
        // Index k here must stand for the same kind as index k of `perKind`; changing the order of
        // one alone would build the wrong tracks.
        const Kind kinds[] = {Kind::not_found, Kind::earlier_failure, Kind::unstreamable, Kind::other_version,
                              Kind::cannot_copy};
        listferry::SyncResults results;
        results.successful = {"Mix"};
        for (int k = 0; k < perKind.size(); ++k)
            for (int i = 0; i < perKind[k]; ++i)
                results.missing.push_back(
                    track(kinds[k], "Mix", "Ana", "Canción " + std::to_string(i), "", 0));
        m_window->app().app_state.results = results;
        m_window->app().show(Screen::Results);
        // The label's height is compared at the end, and that means something only once it is on
        // screen.
        QTRY_VERIFY(label("_nf_note")->isVisible());

        const QString text = label("_nf_note")->text();
        // The label joins the words of a count with no-break spaces; plain() makes them ordinary
        // so that the expected text can be written normally.
        QCOMPARE(plain(text), note);
        int sum = 0;
        // The separators keep ordinary spaces, so the line may break there and the split finds
        // them. Any ordinary space left inside a piece would be a place where a count could be
        // torn in two.
        for (const QString& count : text.split(QStringLiteral("  ·  "))) {
            QVERIFY2(!count.contains(QLatin1Char(' ')), qPrintable(count));  // no break inside a count
            // The part before the first no-break space is the number: "28" out of "28 no
            // encontradas". A piece that did not begin with a number would add 0 and make the sum
            // come out short.
            sum += count.section(QChar::Nbsp, 0, 0).toInt();
        }
        QCOMPARE(label("_nf_card")->text(), QString::number(table()->rowCount()));
        QCOMPARE(sum, table()->rowCount());
        // At the window's width the line takes at most two lines.
        QVERIFY(label("_nf_note")->height() <= 2 * label("_nf_note")->fontMetrics().lineSpacing() + 2);
    }

    // A run of the saved tracks is no run of playlists: the summary and the search dialog say so; a
    // playlist of that name in a run of all playlists stays a playlist.
    void aRunOfTheSavedTracksIsNamedAsSuch_data() {
        // The mode decides, not the name. All four rows use the name "Favoritos"; only the three
        // with mode "favorites" get the special words, and the last one is summed up like any
        // playlist.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("from");  // in the search dialog's introduction
        QTest::newRow("synced") << "favorites" << false << false << "Favoritos sincronizados"
                                << "(tus favoritos)";
        QTest::newRow("previewed") << "favorites" << true << false << "Favoritos revisados"
                                   << "(tus favoritos)";
        QTest::newRow("failed") << "favorites" << false << true << "No se pudieron sincronizar tus favoritos"
                                << "(tus favoritos)";
        QTest::newRow("a playlist called so")
            << "all" << false << false << "1 playlist procesada   ·   1 correcta   ·   0 con errores"
            << "(playlist «Favoritos»)";
    }
    void aRunOfTheSavedTracksIsNamedAsSuch() {
        QFETCH(QString, mode);
        QFETCH(bool, preview);
        QFETCH(bool, failed);
        QFETCH(QString, summary);
        QFETCH(QString, from);
        m_window->connectBoth();
        // The single name goes to one of the two lists, chosen by `failed`, so each row has
        // exactly one entry in the run.
        listferry::SyncResults results;
        (failed ? results.failed : results.successful) = {"Favoritos"};
        results.preview = preview;
        results.missing = {
            track(listferry::MissingTrack::Kind::not_found, "Favoritos", "Ana", "Canción", "", 0)};
        m_window->app().app_state.sync_mode = mode.toStdString();
        m_window->app().app_state.results = results;
        m_window->app().show(Screen::Results);
        QCOMPARE(label("_summary_lbl")->text(), summary);

        click(m_window->find<QPushButton>(Screen::Results, "_review_btn"));
        // The search dialog is found by its object name among the window's children. The
        // assignment sits inside the retried condition so that the pointer is kept from the try
        // that succeeds.
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = m_window->app().findChild<QDialog*>(QStringLiteral("track_search"))) !=
                    nullptr);
        const QString intro = dialog->findChild<QLabel*>(QStringLiteral("_track_lbl"))->text();
        QVERIFY2(intro.contains(from), qPrintable(intro));
        // cleanup() closes only a file dialog, so this one has to be closed here, before the
        // window goes.
        dialog->reject();
    }

    // In a preview the plan and the tracks share the room: neither table is squeezed to a few rows
    // by the other, however long each is.
    void aPreviewsTwoTablesShareTheRoom_data() {
        // One table long and the other short, both ways round, and both short. The rows are too
        // many to fit in the long cases, so the long table must scroll rather than push the other
        // aside.
        QTest::addColumn<int>("changes");
        QTest::addColumn<int>("tracks");
        QTest::newRow("few of each") << 3 << 3;
        QTest::newRow("a long plan") << 40 << 5;
        QTest::newRow("many tracks") << 5 << 55;
    }
    void aPreviewsTwoTablesShareTheRoom() {
        QFETCH(int, changes);
        QFETCH(int, tracks);
        listferry::SyncResults results;
        results.preview = true;
        for (int i = 0; i < changes; ++i)
            results.plan.push_back(
                {listferry::PlannedChange::Action::append, "Lista " + std::to_string(i), 10, 2, 0});
        for (int i = 0; i < tracks; ++i)
            results.missing.push_back(track(listferry::MissingTrack::Kind::not_found, "Mix", "Ana",
                                            "Canción " + std::to_string(i), "", 0));
        m_window->app().app_state.results = results;
        m_window->app().show(Screen::Results);
        auto* plan = m_window->find<QTableWidget>(Screen::Results, "_plan_table");
        QTRY_VERIFY(plan->isVisible() && table()->isVisible());
        // Each must have a third of the joint height or more: of 360 px, 120 at least, which
        // allows a split no more uneven than two to one.
        const int both = plan->height() + table()->height();
        QVERIFY2(plan->height() >= both / 3 && table()->height() >= both / 3,
                 qPrintable(QStringLiteral("%1 / %2").arg(plan->height()).arg(table()->height())));
        // Each shows a few whole rows at least.
        QVERIFY(plan->viewport()->height() >= 4 * plan->rowHeight(0));
        QVERIFY(table()->viewport()->height() >= 3 * table()->rowHeight(0));
    }

    // Every button of the screen is as wide as its text: none is cut, also with the focus frame.
    void theButtonsShowTheirWholeText_data() {
        QTest::addColumn<bool>("preview");
        QTest::newRow("after a run") << false;
        QTest::newRow("after a preview") << true;
    }
    void theButtonsShowTheirWholeText() {
        QFETCH(bool, preview);
        listferry::SyncResults results;
        results.preview = preview;
        results.missing = {track(listferry::MissingTrack::Kind::not_found, "Mix", "Ana", "Canción", "", 0)};
        m_window->app().app_state.results = results;
        m_window->app().show(Screen::Results);
        QTRY_VERIFY(exportBtn()->isVisible());
        // Finds the buttons at any depth under the screen's frame, so one added later is checked
        // too, without being named here.
        const auto buttons = m_window->app().frame(Screen::Results)->findChildren<QPushButton*>();
        int shown = 0;
        for (QPushButton* button : buttons) {
            // Which buttons are shown depends on the run, and a hidden one has no settled size to
            // judge. Those that pass are counted, and the count is compared at the end, so the
            // loop cannot succeed by finding nothing.
            if (!button->isVisible()) continue;
            ++shown;
            button->setFocus();  // the focus frame takes 2 px a side
            const int text = button->fontMetrics().horizontalAdvance(button->text());
            // The text needs 10 px free on each side, the 2 of the focus frame among them: a text
            // of 100 px calls for a button of 120. It is retried because the new focus may change
            // the layout only once events are handled.
            QTRY_VERIFY2(button->width() >= text + 2 * (8 + 2), qPrintable(button->text()));
            // QRect::right() is x + width − 1, so a button that ends exactly at its parent's edge
            // still passes, and one that goes a pixel further fails.
            QVERIFY2(button->geometry().right() < button->parentWidget()->width(),
                     qPrintable(button->text()));
        }
        // "Sincronizar ahora" appears only after a preview, which accounts for the difference. A
        // button added to the screen or taken from it means changing these numbers.
        QCOMPARE(shown, preview ? 5 : 4);
    }

    // In a window shorter than the screen, the screen scrolls: its tables and buttons keep their size.
    void aShortWindowScrollsTheScreen() {
        // A plan and ten tracks make both tables show, so the content is tall enough to overflow
        // the short window.
        listferry::SyncResults results;
        results.preview = true;
        results.plan = {{listferry::PlannedChange::Action::create, "Nueva", 3, 3, 0}};
        for (int i = 0; i < 10; ++i)
            results.missing.push_back(track(listferry::MissingTrack::Kind::not_found, "Mix", "Ana",
                                            "Canción " + std::to_string(i), "", 0));
        m_window->app().app_state.results = results;
        m_window->app().show(Screen::Results);
        ListferryApp& window = m_window->app();
        window.resize(window.width(), 360);
        // The window never goes below its minimum height: if that were 400, asking for 360 would
        // give 400. The larger of the two is what to wait for.
        QTRY_COMPARE(window.height(), std::max(360, window.minimumHeight()));
        auto* scroll = m_window->find<QScrollArea>(Screen::Results, "results_scroll");
        QTRY_VERIFY(scroll->verticalScrollBar()->isVisible());
        // The content keeps a height of its own beyond what is visible. If it were squeezed to fit
        // the viewport, there would be nothing to scroll and the tables would shrink instead.
        QVERIFY(scroll->widget()->height() > scroll->viewport()->height());
        QCOMPARE(exportBtn()->height(), 28);
        QVERIFY(table()->height() >= table()->minimumHeight());
        // The keyboard brings the buttons below into view.
        exportBtn()->setFocus(Qt::TabFocusReason);
        // The bar starts at 0, so any positive value afterwards shows that the view moved down to
        // reach the button.
        scroll->ensureWidgetVisible(exportBtn());
        QVERIFY(scroll->verticalScrollBar()->value() > 0);
    }

    // Neither kind is a track not found: one was found but cannot be played here, the other was
    // placed. Both are counted apart, say why, and can be looked for by hand.
    void unstreamableAndOtherVersionRowsSayWhyAndAreCountedApart_data() {
        // There is always one track not found, plus `each` of the two other kinds, so the card
        // reads 1 + 2 × each: 3 and then 5.
        QTest::addColumn<int>("each");
        QTest::addColumn<QString>("note");
        QTest::newRow("one of each") << 1 << "1 no encontrada  ·  1 no disponible  ·  1 en otra versión";
        QTest::newRow("two of each") << 2 << "1 no encontrada  ·  2 no disponibles  ·  2 en otra versión";
    }
    void unstreamableAndOtherVersionRowsSayWhyAndAreCountedApart() {
        using listferry::MissingTrack;
        QFETCH(int, each);
        QFETCH(QString, note);
        listferry::SyncResults results;
        results.successful = {"Noche"};
        results.missing = {{MissingTrack::Kind::not_found,
                            MissingTrack::Why::none,
                            "Noche",
                            "sp1",
                            "Ana",
                            "Canción",
                            "",
                            0,
                            {}}};
        // Each turn adds an unstreamable track and then a replaced one. Rows 1 and 2 are therefore
        // one of each kind in both data rows, and the checks below can name them by number.
        for (int i = 0; i < each; ++i) {
            const std::string n = std::to_string(i);
            MissingTrack unstreamable{MissingTrack::Kind::unstreamable,
                                      MissingTrack::Why::none,
                                      "Noche",
                                      "spU" + n,
                                      "Ana",
                                      "Lejos",
                                      "Mapas",
                                      200000,
                                      {}};
            unstreamable.tidal_id = "77";
            // Differs from the title on Spotify on purpose: the cell must show "Lejos", and the
            // tooltip must name what TIDAL has, "Lejos (Remastered 2011)".
            unstreamable.tidal_title = "Lejos (Remastered 2011)";
            results.missing.push_back(unstreamable);
            results.missing.push_back(otherVersion("Noche", "spV" + n, "Ana", "Song"));
        }
        m_window->app().app_state.results = results;
        m_window->app().show(Screen::Results);
        QCOMPARE(label("_nf_card")->text(), QString::number(1 + 2 * each));  // every row
        QCOMPARE(plain(label("_nf_note")->text()), note);

        // Album and duration make the second line: 200000 ms are 3:20.
        QCOMPARE(table()->item(1, 1)->text(), QStringLiteral("Ana – Lejos\nMapas · 3:20"));
        QCOMPARE(table()->item(1, 2)->text(), QStringLiteral("No disponible"));
        QCOMPARE(
            table()->item(1, 2)->toolTip(),
            QStringLiteral("Tidal tiene «Lejos (Remastered 2011)», pero no se puede escuchar en tu país; "
                           "no se añadió. Puedes elegir otra pista con «Buscar en Tidal…»."));
        QCOMPARE(table()->item(2, 2)->text(), QStringLiteral("Otra versión"));
        QCOMPARE(
            table()->item(2, 2)->toolTip(),
            QStringLiteral("Se añadió «Song (Live)» (en directo) en lugar de la versión de estudio: "
                           "Tidal no tiene la misma versión. Puedes elegir otra con «Buscar en Tidal…»."));
        // Whether the button is enabled depends on the current row, so each of the two rows is
        // made current before asking.
        auto* review = m_window->find<QPushButton>(Screen::Results, "_review_btn");
        for (const int row : {1, 2}) {
            table()->setCurrentCell(row, 0);
            QVERIFY2(review->isEnabled(), qPrintable(QString::number(row)));
        }
    }

    // Explicitness has three states: left out it adds nothing, false adds "limpia", true adds
    // "explícita". A version with no marks at all is "de estudio". Parts are joined by commas with
    // "y" before the last one, and "e" when that one begins with an i sound, as Spanish requires.
    void describeVersionInSpanish_data() {
        QTest::addColumn<listferry::RecordingVersion>("version");
        QTest::addColumn<QString>("text");
        using listferry::RecordingVersion;
        QTest::newRow("plain") << RecordingVersion{} << "de estudio";
        QTest::newRow("clean") << RecordingVersion{.explicit_content = false} << "de estudio y limpia";
        QTest::newRow("remaster without a year") << RecordingVersion{.remaster = true} << "remasterizada";
        QTest::newRow("live, explicit")
            << RecordingVersion{.live = true, .explicit_content = true} << "en directo y explícita";
        QTest::newRow("'y' before an i is 'e'")
            << RecordingVersion{.extended = true, .instrumental = true} << "extendida e instrumental";
        // Filled by position, so it follows the order of the struct's fields: adding or moving one
        // there changes what this row means. Twelve values give eleven parts, because the 1999 is
        // the year inside "remasterizada (1999)".
        QTest::newRow("every part") << RecordingVersion{true, true, 1999, true, true, true,
                                                        true, true, true, true, true, true}
                                    << "en directo, remasterizada (1999), acústica, demo, edición de radio, "
                                       "extendida, instrumental, remix, a cappella, karaoke y explícita";
    }
    void describeVersionInSpanish() {
        QFETCH(listferry::RecordingVersion, version);
        QFETCH(QString, text);
        QCOMPARE(describeVersion(version), text);
    }

    // No results are set in any of these rows, so the report file is the only thing that could be
    // exported. It is absent, empty, or not a regular file, and all four cases must look the same
    // to the user.
    void exportIsDisabledWithAReasonWhenThereIsNothingOrNoPlainFile_data() {
        QTest::addColumn<QString>("planted");
        QTest::newRow("no report") << "";
        QTest::newRow("empty report") << "empty";
        QTest::newRow("link to a file elsewhere") << "link";
        QTest::newRow("fifo") << "fifo";
    }
    void exportIsDisabledWithAReasonWhenThereIsNothingOrNoPlainFile() {
        QFETCH(QString, planted);
        // The link's target has contents. If the screen judged the report by following the link,
        // it would see a file with text in it and enable the button.
        writeFile("elsewhere.txt", "Private line\n");
        if (planted == "empty") writeFile("songs not found.txt", "");
        if (planted == "link") fs::create_symlink("elsewhere.txt", "songs not found.txt");
        // Opening a FIFO to read with nobody writing blocks, so the screen has to tell what it is
        // without opening it; otherwise show() would hang here.
        if (planted == "fifo") QCOMPARE(::mkfifo("songs not found.txt", 0600), 0);
        m_window->app().show(Screen::Results);
        QVERIFY(!exportBtn()->isEnabled());
        QCOMPARE(exportBtn()->toolTip(),
                 QStringLiteral("Todavía no hay canciones no encontradas que exportar"));
        // Not only greyed out: a click on the disabled button must not bring up the dialog either.
        click(exportBtn());
        QVERIFY(openDialog() == nullptr);
    }

    void exportOffersThisRunsListAsCsv() {
        using listferry::MissingTrack;
        listferry::SyncResults results;
        // Each track tries one rule of the CSV: a comma and quotes inside fields, a title that
        // begins like a formula, a local file, and two kinds whose reason names a TIDAL track.
        // Five go in and four lines come out: the local file, which cannot be copied, is left out
        // of the list.
        results.missing = {
            {MissingTrack::Kind::not_found,
             MissingTrack::Why::none,
             "Noche, tarde",
             "sp1",
             "Ana, Luis",
             "Dice \"hola\"",
             "Álbum",
             187000,
             {}},
            {MissingTrack::Kind::earlier_failure,
             MissingTrack::Why::none,
             "Mix",
             "sp2",
             "Ana",
             "=HYPERLINK(\"x\")",
             "",
             0,
             {}},
            {MissingTrack::Kind::cannot_copy,
             MissingTrack::Why::local_file,
             "Mix",
             "",
             "",
             "local.mp3",
             "",
             0,
             {}},
            {MissingTrack::Kind::unstreamable,
             MissingTrack::Why::none,
             "Mix",
             "sp3",
             "Bo",
             "Lejos",
             "",
             0,
             {}},
            otherVersion("Mix", "sp4", "Bo", "Song"),
        };
        // Entry 3 is the unstreamable track. Its reason quotes this title, and the positional list
        // above has no place for it.
        results.missing[3].tidal_title = "Lejos";
        m_window->app().app_state.results = results;  // no report file: this run searched nothing new
        m_window->app().show(Screen::Results);
        QVERIFY(exportBtn()->isEnabled());
        click(exportBtn());
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = openDialog()) != nullptr);
        QVERIFY(dialog->nameFilters().contains(QStringLiteral("CSV (*.csv)")));

        const fs::path csv = m_window->dir() / "lista.csv";
        // The signal is sent by hand, as if the user had picked this file, which leaves the dialog
        // open for the second choice below. The ending of the name decides the format: ".csv"
        // writes this run's list, ".txt" copies the report.
        Q_EMIT dialog->fileSelected(QString::fromStdString(csv.string()));
        // A field is quoted when it holds a comma or a quote, and inner quotes are doubled. The
        // title beginning with "=" gets an apostrophe in front, so that a spreadsheet takes it as
        // text and does not compute it. A duration of 0 leaves its field empty, 187000 ms give
        // 3:07, and lines end in CR LF. The reasons omit the advice to search by hand that the
        // tooltips give.
        QCOMPARE(readFile(csv),
                 std::string(
                     "Playlist,ID de Spotify,Artistas,Título,Álbum,Duración,Motivo\r\n"
                     "\"Noche, tarde\",sp1,\"Ana, Luis\",\"Dice \"\"hola\"\"\",Álbum,3:07,No encontrada\r\n"
                     "Mix,sp2,Ana,\"'=HYPERLINK(\"\"x\"\")\",,,Omitida: se buscará de nuevo más adelante\r\n"
                     "Mix,sp3,Bo,Lejos,,,\"No disponible: Tidal tiene «Lejos», pero no se puede "
                     "escuchar en tu país; no se añadió\"\r\n"
                     "Mix,sp4,Bo,Song,,3:20,Otra versión: se añadió «Song (Live)» (en directo) en "
                     "lugar de la versión de estudio\r\n"));
        QCOMPARE(label("_export_lbl")->text(),
                 QStringLiteral("Lista guardada en %1").arg(QString::fromStdString(csv.string())));

        // The text list is the report file, which this run did not write.
        const fs::path txt = m_window->dir() / "lista.txt";
        // The same dialog, now with the other format. Without a report file there is nothing to
        // copy: the label must say so, and no empty file may be left behind.
        Q_EMIT dialog->fileSelected(QString::fromStdString(txt.string()));
        QVERIFY(!fs::exists(txt));
        QVERIFY(label("_export_lbl")->text().startsWith("No hay informe de canciones no encontradas"));
    }

    void aFailedExportSaysWhy() {
        writeFile("songs not found.txt", REPORT);
        m_window->app().show(Screen::Results);
        click(exportBtn());
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = openDialog()) != nullptr);
        // The folder "missing" is never created, so the write fails for a plain reason that the
        // message can name.
        const QString target = QString::fromStdString((m_window->dir() / "missing" / "x.txt").string());
        Q_EMIT dialog->fileSelected(target);  // a folder that went away meanwhile
        QCOMPARE(label("_export_lbl")->text(),
                 QStringLiteral("No se pudo guardar la lista en %1: la carpeta no existe").arg(target));
        // toneOf() is compared as a QString, so the constant is converted to make both sides the
        // same type.
        QCOMPARE(toneOf(label("_export_lbl")), QString(tone::RED));
    }

    // `typed` is what goes into the dialog's name field and `saved` the file that must result. The
    // suffix is added only to a name that has none: "lista" becomes "lista.txt", while "mis
    // canciones.txt" stays as it is.
    void exportOffersTheSaveDialogAndCopiesTheReport_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");
        QTest::newRow("name without extension") << "lista"
                                                << "lista.txt";
        QTest::newRow("name with extension") << "mis canciones.txt"
                                             << "mis canciones.txt";
        QTest::newRow("an existing file is replaced") << "old.txt"
                                                      << "old.txt";
    }
    void exportOffersTheSaveDialogAndCopiesTheReport() {
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        writeFile("songs not found.txt", REPORT);
        // A mode and a time that a newly written file would hardly have by itself: 0640, and 40
        // days ago. If the copy carries them at the end, they came from the report.
        fs::permissions("songs not found.txt", fs::perms(0640), fs::perm_options::replace);
        const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 40);
        fs::last_write_time("songs not found.txt", past);
        const fs::path out = m_window->dir() / "out";
        fs::create_directory(out);
        // Longer than the report and ending with the same text. If the file were written over
        // without being cut to length, a tail of the old contents would remain and the comparison
        // would fail.
        writeFile(out / "old.txt",
                  "older contents that are longer than the report itself, by far\n" + REPORT);
        m_window->app().show(Screen::Results);

        click(exportBtn());
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = openDialog()) != nullptr);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Guardar lista de canciones no encontradas"));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog->defaultSuffix(), QStringLiteral("txt"));
        // The order counts as well: the first filter is the one the dialog starts with, in line
        // with the default suffix "txt".
        QCOMPARE(dialog->nameFilters(),
                 (QStringList{"Archivos de texto (*.txt)", "CSV (*.csv)", "Todos los archivos (*)"}));
        QVERIFY(dialog->isModal());
        QVERIFY(dialog->selectedFiles().value(0).endsWith("canciones_no_encontradas.txt"));

        dialog->setOption(QFileDialog::DontConfirmOverwrite);  // the user has agreed to replace
        // The folder is set before the name, because a bare file name is taken relative to the
        // dialog's current folder.
        dialog->setDirectory(QString::fromStdString(out.string()));
        dialog->selectFile(typed);
        // QFileDialog makes accept() protected but QDialog has it public; the cast allows the
        // call, and being virtual it still runs the file dialog's own version, which adds the
        // suffix and reports the file.
        static_cast<QDialog*>(dialog)->accept();  // as the "Save" button does
        const fs::path target = out / saved.toStdString();
        QTRY_VERIFY(fs::exists(target));
        QCOMPARE(readFile(target), REPORT);
        QCOMPARE(fs::status(target).permissions(), fs::perms(0640));
        QVERIFY(fs::last_write_time(target) == past);
        QCOMPARE(label("_export_lbl")->text(),
                 QStringLiteral("Lista guardada en %1").arg(QString::fromStdString(target.string())));
    }

    // Started with a data folder, the window sets the documents folder as the export folder.
    void exportOpensInTheExportFolderWhenOneIsSet_data() {
        QTest::addColumn<QString>("folder");  // below the test's folder; empty: none set
        QTest::newRow("none set: the working directory") << QString();
        QTest::newRow("set") << "Documentos";
    }
    // With no folder set the dialog opens in the working directory, which is the window's folder;
    // with one set, it opens there. The report is read from the working directory in both cases,
    // so the setting moves only where the copy is offered.
    void exportOpensInTheExportFolderWhenOneIsSet() {
        QFETCH(QString, folder);
        writeFile("songs not found.txt", REPORT);
        // Resolves any symbolic link in the path of the test's folder, so that the two spellings
        // of one directory do not make the comparison fail.
        const fs::path here = fs::canonical(m_window->dir());
        const fs::path expected = folder.isEmpty() ? here : here / folder.toStdString();
        if (!folder.isEmpty()) {
            fs::create_directory(expected);
            // Set before the button is clicked, since the dialog takes its starting folder when it
            // opens.
            m_window->app().setExportFolder(QString::fromStdString(expected.string()));
        }
        m_window->app().show(Screen::Results);
        click(exportBtn());
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = openDialog()) != nullptr);
        QCOMPARE(dialog->directory().absolutePath(), QString::fromStdString(expected.string()));
        QVERIFY(dialog->selectedFiles().value(0).endsWith("canciones_no_encontradas.txt"));
    }

    void cancellingTheExportWritesNothing() {
        writeFile("songs not found.txt", REPORT);
        m_window->app().show(Screen::Results);
        // Counting uses up a directory iterator, so this one serves once and the later count makes
        // its own. It is taken after the screen is shown, so that only what the dialog does can
        // change the number.
        const auto before = fs::directory_iterator(m_window->dir());
        const std::size_t files = static_cast<std::size_t>(std::distance(before, fs::directory_iterator()));
        click(exportBtn());
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = openDialog()) != nullptr);
        dialog->reject();
        // Rejecting must really close the dialog before the folder is counted again; anything
        // written on closing would then be seen.
        QTRY_VERIFY(openDialog() == nullptr);
        QCOMPARE(static_cast<std::size_t>(
                     std::distance(fs::directory_iterator(m_window->dir()), fs::directory_iterator())),
                 files);
        QCOMPARE(m_window->app().currentScreen(), Screen::Results);
    }

    // Calls copyReport() directly, without the dialog. The target exists already, is longer and
    // has another mode, so contents, length, permissions (0600 in place of 0644) and time must all
    // come from the source.
    void copyReportKeepsTimesAndModeAndReplaces() {
        writeFile("a.txt", "new\n");
        fs::permissions("a.txt", fs::perms(0600), fs::perm_options::replace);
        writeFile("b.txt", "previous, longer contents\n");
        fs::permissions("b.txt", fs::perms(0644), fs::perm_options::replace);
        const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1000);
        fs::last_write_time("a.txt", past);
        copyReport("a.txt", "b.txt");
        QCOMPARE(readFile("b.txt"), std::string("new\n"));
        QCOMPARE(fs::status("b.txt").permissions(), fs::perms(0600));
        QVERIFY(fs::last_write_time("b.txt") == past);
        // A source that is not there is reported by exception, which is what lets a caller tell
        // the user why the export failed.
        QVERIFY_THROWS_EXCEPTION(fs::filesystem_error, copyReport("missing.txt", "c.txt"));
    }

    // The exported report names the saved tracks in Spanish; its format and every other line,
    // a track called "Playlist: Favorites" among them, stay as they are.
    void theExportedReportNamesTheSavedTracksInSpanish() {
        // The rule here has 26 signs where REPORT uses 60, so the heading must be recognised
        // without counting on that length.
        const std::string rule(26, '=');
        // Three cases in one report: the heading to translate, twice, the second time with no
        // track under it; a heading of another playlist; and a track line that ends in the very
        // same words. A plain search and replace over the text would change the track too.
        writeFile("report.txt", rule + "\nPlaylist: Favorites\n" + rule + "\nX - Playlist: Favorites\n" +
                                    rule + "\nPlaylist: Mix\n" + rule + "\nSong A - Artist A\n" + rule +
                                    "\nPlaylist: Favorites\n" + rule + "\n");
        copyReport("report.txt", "out.txt");
        QCOMPARE(readFile("out.txt"), rule + "\nPlaylist: Favoritos\n" + rule +
                                          "\nX - Playlist: Favorites\n" + rule + "\nPlaylist: Mix\n" + rule +
                                          "\nSong A - Artist A\n" + rule + "\nPlaylist: Favoritos\n" + rule +
                                          "\n");
    }

    // A link or FIFO planted under the report's name is not exported: the copy would hand out
    // whatever file the link names, or wait forever on the FIFO.
    void copyReportRefusesALinkOrFifo() {
        // A readable target for the link: if the copy followed it, this text would end up in
        // out.txt.
        writeFile("secret.txt", "not the report\n");
        fs::create_symlink("secret.txt", "linked.txt");
        QVERIFY(::mkfifo("fifo.txt", 0600) == 0);
        for (const char* planted : {"linked.txt", "fifo.txt"}) {
            QVERIFY_THROWS_EXCEPTION(fs::filesystem_error, copyReport(planted, "out.txt"));
            // The refusal has to come before the target is created. It also means that the second
            // turn of the loop starts, like the first, with no out.txt.
            QVERIFY(!fs::exists("out.txt"));
        }
    }

private:
    // These helpers look the widget up by object name at each call, so no test holds a pointer
    // longer than it needs. The names must match those the results screen gives its widgets.
    QLabel* label(const char* name) const { return m_window->find<QLabel>(Screen::Results, name); }
    QTableWidget* table() const { return m_window->find<QTableWidget>(Screen::Results, "_missing_table"); }
    QPushButton* exportBtn() const { return m_window->find<QPushButton>(Screen::Results, "_export_btn"); }
    QPushButton* syncNowBtn() const { return m_window->find<QPushButton>(Screen::Results, "_sync_now_btn"); }

    // Declared before the window so that, if cleanup() has not already released them, the window
    // is still destroyed first and the recorder after it.
    std::unique_ptr<BrowserRecorder> m_browser;
    std::unique_ptr<WindowFixture> m_window;
};

// Provides main() with a QApplication, which the widgets need. The class is declared in a source
// file, so the generated meta-object code has to be included after it, below.
QTEST_MAIN(TestResultsView)
#include "results_view_test.moc"
