// The progress screen: a run in each mode through the (fake) engine, the states running,
// cancelling, done, failed and aborted, and the log box fed from the process's standard output.
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>

#include "engine/sync/retry.h"
#include "gui/app.h"
#include "gui/look.h"
#include "gui/run_lines.h"
#include "gui/run_marker.h"
#include "gui_test_support.h"
#include "platform/console/console.h"
#include "platform/spotify/client.h"

using namespace listferry::gui;
using namespace listferry::gui::testing;
using listferry::PlaylistMapping;
using listferry::console::log_line;

namespace {

// Brings the expected lists of the data tables, and the texts to print, into the engine's string
// type as UTF-8. The order is kept, so a comparison also checks the sequence.
std::vector<std::string> toStd(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& item : list) out.push_back(item.toStdString());
    return out;
}

// Identity of what descriptor 1 refers to.
std::pair<dev_t, ino_t> stdoutIdentity() {
    // Device and inode together name the open object itself, not the descriptor number. Equal
    // pairs before and after a run therefore show that descriptor 1 points again to where it did,
    // even if it was redirected in between.
    struct stat info {};
    fstat(STDOUT_FILENO, &info);
    return {info.st_dev, info.st_ino};
}

// During a run the standard output goes into a socket, so this tells whether it is diverted at the
// moment of the call. A failing fstat counts as not diverted.
bool stdoutIsASocket() {
    struct stat info {};
    return fstat(STDOUT_FILENO, &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

// A test puts callbacks into the fake engine, starts a run by showing the progress screen and
// reads the widgets while the run goes on. The callbacks work on a worker while QTRY_* keeps the
// window's event loop turning. Two gates hold the worker at chosen points, so a passing state can
// be checked without a race: wait until the gate has one waiter, compare, then open it. Callbacks
// must be in place before the start.
class TestProgressView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each test destroys its window. Without this setting, closing the last one would make the
    // application quit while later tests still need its event loop.
    void initTestCase() { qApp->setQuitOnLastWindowClosed(false); }
    void init() {
        // The recorder is made before the window and dropped after it, so it is in place for the
        // window's whole life. The gates are new for each row, since one opened by an earlier row
        // would hold nothing back.
        m_browser = std::make_unique<BrowserRecorder>();
        m_window = std::make_unique<WindowFixture>();
        m_first = std::make_unique<Gate>();
        m_second = std::make_unique<Gate>();
        m_window->open();
        m_window->connectBoth();
    }
    void cleanup() {
        // The gates open first because a test that failed halfway may have left a worker blocked
        // in wait(), and waiting for the workers would then not end. The window goes only after
        // they are done, as the callbacks use its engine.
        m_first->open();
        m_second->open();
        WAIT_FOR_WORKERS();
        m_window.reset();
        m_browser.reset();
    }

    // A row gives the mode, the link and the name that should fail, followed by what must come
    // out: the engine calls in their exact order and the two result lists.
    void runsEachModeThroughTheEngine_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("failing");  // a playlist that the driver reports as failed
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("successful");
        QTest::addColumn<QStringList>("failed");
        QTest::newRow("all") << "all"
                             << ""
                             << ""
                             << QStringList{"get_user_playlist_mappings()",
                                            "sync_playlists_wrapper(Mix, Rock)"}
                             << QStringList{"Mix", "Rock"} << QStringList{};
        // Rock is still handed to the engine together with Mix. Its failure moves it to the other
        // list and leaves Mix successful, and the run as a whole still ends as completed.
        QTest::newRow("all, one playlist fails")
            << "all"
            << ""
            << "Rock" << QStringList{"get_user_playlist_mappings()", "sync_playlists_wrapper(Mix, Rock)"}
            << QStringList{"Mix"} << QStringList{"Rock"};
        // The link stays in the application state when the user changes the mode, so a run in mode
        // "all" must not be narrowed by it.
        QTest::newRow("all ignores a left-over link")
            << "all"
            << "spotify:playlist:zzz"
            << "" << QStringList{"get_user_playlist_mappings()", "sync_playlists_wrapper(Mix, Rock)"}
            << QStringList{"Mix", "Rock"} << QStringList{};
        // The saved tracks need no playlist lookups, so a single engine call is expected. The
        // results name them as one entry, "Favoritos".
        QTest::newRow("favorites") << "favorites"
                                   << ""
                                   << "" << QStringList{"sync_favorites_wrapper()"}
                                   << QStringList{"Favoritos"} << QStringList{};
        // The id is the part between "playlist/" and the query: "ABC123?si=x7" becomes "ABC123".
        QTest::newRow("specific, web link with a query")
            << "specific"
            << "https://open.spotify.com/playlist/ABC123?si=x7"
            << ""
            << QStringList{"get_spotify_playlist(ABC123)", "get_tidal_playlists_wrapper()",
                           "sync_playlists_wrapper(Playlist ABC123)"}
            << QStringList{"Playlist ABC123"} << QStringList{};
        // Cutting after the first "playlist/" would leave "a/playlist/B7"; cutting after the last
        // one leaves "B7?x=1&y=2", and dropping the query gives "B7".
        QTest::newRow("specific, the last playlist/ counts")
            << "specific"
            << "https://x.example/playlist/a/playlist/B7?x=1&y=2"
            << ""
            << QStringList{"get_spotify_playlist(B7)", "get_tidal_playlists_wrapper()",
                           "sync_playlists_wrapper(Playlist B7)"}
            << QStringList{"Playlist B7"} << QStringList{};
        // A URI has colons and no "playlist/", so nothing is cut and the engine receives it whole.
        // The fake's playlist name, "Playlist " plus the reference, shows the same text again.
        QTest::newRow("specific, URI unchanged")
            << "specific"
            << "spotify:playlist:XYZ"
            << ""
            << QStringList{"get_spotify_playlist(spotify:playlist:XYZ)", "get_tidal_playlists_wrapper()",
                           "sync_playlists_wrapper(Playlist spotify:playlist:XYZ)"}
            << QStringList{"Playlist spotify:playlist:XYZ"} << QStringList{};
        // A bare id passes unchanged too. The name to fail is the playlist's name, "Playlist XYZ",
        // because the result lists hold names and not references.
        QTest::newRow("specific, bare id, fails in the driver")
            << "specific"
            << "XYZ"
            << "Playlist XYZ"
            << QStringList{"get_spotify_playlist(XYZ)", "get_tidal_playlists_wrapper()",
                           "sync_playlists_wrapper(Playlist XYZ)"}
            << QStringList{} << QStringList{"Playlist XYZ"};
    }
    void runsEachModeThroughTheEngine() {
        QFETCH(QString, mode);
        QFETCH(QString, uri);
        QFETCH(QString, failing);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, successful);
        QFETCH(QStringList, failed);
        FakeEngine& engine = m_window->engine();
        engine.mappings = [] { return mappingsNamed({"Mix", "Rock"}); };
        // The name is copied into the callback as a std::string, since the callback runs on the
        // worker and compares engine strings. With "Rock", the lists {Mix, Rock} and {} become
        // {Mix} and {Rock}; an empty name leaves the result as it was.
        engine.sync_playlists = [failing = failing.toStdString()](
                                    const std::vector<PlaylistMapping>& playlists,
                                    const listferry::sync::ProgressCallback& progress) {
            listferry::sync::BatchResult result = reportLikeTheDriver(playlists, progress);
            if (!failing.empty()) {
                std::erase(result.successful, failing);
                result.failed.push_back(failing);
            }
            return result;
        };
        startRun(mode, uri);
        // The results button is enabled when a run has ended with results, so from here on the
        // state is settled and the comparisons need no further waiting.
        QTRY_VERIFY(resultsBtn()->isEnabled());

        QCOMPARE(engine.calls(), toStd(calls));
        // The window has no settings: the run searches with 10 permits, 10 more a second.
        QCOMPARE(listferry::get_max_concurrency(engine.lastConfig()), 10);
        QCOMPARE(listferry::get_rate_limit(engine.lastConfig()), 10.0);
        const std::optional<listferry::SyncResults>& results = m_window->app().app_state.results;
        QVERIFY(results.has_value());
        QCOMPARE(results->successful, toStd(successful));
        QCOMPARE(results->failed, toStd(failed));
        QCOMPARE(results->not_found_file, std::string("songs not found.txt"));
        QCOMPARE(status()->text(), QStringLiteral("¡Sincronización completada!"));
        QCOMPARE(toneOf(status()), QString(tone::GREEN));
        // Compared with its own maximum, because the number of steps differs from row to row and a
        // completed run fills the bar in each of them.
        QCOMPARE(bar()->value(), bar()->maximum());
        QVERIFY(!cancelBtn()->isEnabled());
        QCOMPARE(cancelBtn()->text(), QStringLiteral("Cancelar"));
    }

    // Follows one run through its stages: the first gate holds it while the playlists are read,
    // the second after the first progress report. Between the gates the status, the counter and
    // the bar stand still and can be read.
    void aRunInModeAllShowsEachStep() {
        FakeEngine& engine = m_window->engine();
        engine.mappings = [this] {
            m_first->wait();
            return mappingsNamed({"Mix", "Rock"});
        };
        engine.sync_playlists = [this](const std::vector<PlaylistMapping>& playlists,
                                       const listferry::sync::ProgressCallback& progress) {
            progress(0, 2, "Sincronizando: Mix");
            m_second->wait();
            return reportLikeTheDriver(playlists, progress);
        };
        startRun("all", "");
        // Read straight after the start, before the event loop has turned, so what the run reports
        // from its worker is not on the screen yet. The question mark stands for a total that is
        // not known before the playlists are read.
        QCOMPARE(status()->text(), QStringLiteral("Iniciando…"));
        QCOMPARE(counter()->text(), QStringLiteral("0 / ?"));
        QVERIFY(!resultsBtn()->isEnabled());
        // One waiter means that the worker has reached the callback, so the loading message
        // belongs to a run that is really inside the engine.
        QTRY_COMPARE(m_first->waiting(), 1);
        QTRY_COMPARE(status()->text(), QStringLiteral("Cargando playlists…"));
        QCOMPARE(counter()->text(), QStringLiteral("0 / ?"));
        QCOMPARE(toneOf(status()), QString(tone::GRAY));

        m_first->open();
        QTRY_COMPARE(status()->text(), QStringLiteral("Sincronizando: Mix"));
        // The counter names the playlist under way while the bar counts finished ones: progress(0,
        // 2) shows "1 / 2" with the bar at 0 of 2.
        QCOMPARE(counter()->text(), QStringLiteral("1 / 2"));
        QCOMPARE(bar()->value(), 0);
        QCOMPARE(bar()->maximum(), 2);

        m_second->open();
        QTRY_COMPARE(status()->text(), QStringLiteral("¡Sincronización completada!"));
        // With both playlists finished the counter no longer runs ahead: 2 of 2 stays "2 / 2",
        // equal to the bar.
        QCOMPARE(counter()->text(), QStringLiteral("2 / 2"));
        QCOMPARE(bar()->value(), 2);
        QVERIFY(resultsBtn()->isEnabled());
    }

    // A preview writes nothing to TIDAL, so there is no unfinished run for the next start to report.
    void aPreviewSaysSoAndLeavesNoRunMark() {
        m_window->engine().mappings = [this] {
            m_first->wait();
            return mappingsNamed({"Mix"});
        };
        m_window->engine().sync_playlists = [this](const std::vector<PlaylistMapping>& playlists,
                                                   const listferry::sync::ProgressCallback& progress) {
            progress(0, 1, "Sincronizando: Mix");
            m_second->wait();
            return reportLikeTheDriver(playlists, progress);
        };
        // Has to be set before the start, because startRun() fills in only the mode and the link
        // and leaves this flag alone.
        m_window->app().app_state.preview = true;
        startRun("all", "");
        QCOMPARE(m_window->find<QLabel>(Screen::Progress, "_title_lbl")->text(),
                 QStringLiteral("Vista previa…"));
        // Waiting for the gate puts the run inside the engine, so the check for the marker file
        // looks at a run in progress and not at one that has yet to begin. The same check comes
        // again after the end.
        QTRY_COMPARE(m_first->waiting(), 1);
        QVERIFY(m_window->engine().lastRequest().preview);
        QVERIFY(!std::filesystem::exists(m_window->dir() / RUN_MARKER_FILE));
        m_first->open();
        // The status line names the preview, never a sync.
        QTRY_COMPARE(status()->text(), QStringLiteral("Vista previa: Mix"));
        m_second->open();
        QTRY_VERIFY(resultsBtn()->isEnabled());
        QCOMPARE(status()->text(), QStringLiteral("¡Vista previa completada! No se cambió nada en Tidal."));
        QCOMPARE(m_window->find<QLabel>(Screen::Progress, "_title_lbl")->text(),
                 QStringLiteral("Vista previa"));
        QVERIFY(!std::filesystem::exists(m_window->dir() / RUN_MARKER_FILE));
    }

    // A single playlist, or the saved tracks, cancelled while it searched: the ending says so, and
    // a run that is no preview never ends on the preview's words.
    void aCancelledSingleRunSaysItWasCancelled_data() {
        // Both rows expect "0 / 1" at the end. The counter names the item under way during a run,
        // so falling back to 0 shows that the interrupted item is not counted as processed.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("counterAfter");
        QTest::addColumn<QString>("lastLine");
        QTest::newRow("one playlist") << "specific"
                                      << "0 / 1"
                                      << "■ Sincronización cancelada: 0 de 1 procesadas; 1 sin procesar";
        QTest::newRow("saved tracks") << "favorites"
                                      << "0 / 1"
                                      << "■ Cancelada: tus favoritos quedaron como estaban";
    }
    void aCancelledSingleRunSaysItWasCancelled() {
        QFETCH(QString, mode);
        QFETCH(QString, counterAfter);
        QFETCH(QString, lastLine);
        FakeEngine& engine = m_window->engine();
        // Each flow waits in its searches until the stop, then leaves its playlist alone.
        engine.sync_playlists = [this, &engine](const std::vector<PlaylistMapping>& playlists,
                                                const listferry::sync::ProgressCallback& progress) {
            // front() needs a playlist to be there; the single-playlist mode hands over exactly
            // one.
            progress(0, 1, "Sincronizando: " + playlists.front().spotify["name"].get<std::string>());
            m_first->wait();
            // The test clicks cancel before it opens the gate, so the stop is already requested
            // when this line passes it on. The helper then leaves the playlist unprocessed and
            // returns normally.
            return reportLikeTheDriver(playlists, progress, engine.runControls().stop);
        };
        engine.favorites = [this](const listferry::sync::ProgressCallback& progress) {
            progress(0, 1, "Sincronizando favoritos...");
            m_first->wait();
            // This callback returns no result in which an unprocessed item could be listed, so a
            // stop is told by an exception. The screen must show it as a cancellation and not as
            // an error.
            throw listferry::sync::SyncStopped{"the saved tracks were not synced"};
        };
        startRun(mode, mode == "specific" ? "spotify:playlist:XYZ" : "");
        QTRY_COMPARE(m_first->waiting(), 1);
        // The click comes before the gate opens. In the other order the run could finish before
        // the stop is requested.
        click(cancelBtn());
        m_first->open();
        QTRY_COMPARE(status()->text(), QStringLiteral("Sincronización cancelada"));
        QCOMPARE(counter()->text(), counterAfter);
        // The log ends with a line break, and splitting it as it is would give an empty last
        // entry. Trimming first makes last() the closing line.
        QCOMPARE(lines()->toPlainText().trimmed().split('\n').last(), lastLine);
        QVERIFY(!lines()->toPlainText().contains(QStringLiteral("Vista previa")));
    }

    // The log tells each step in Spanish; the engine's own lines wait under "Detalles técnicos".
    void theLogTellsEachStepInSpanishAndKeepsTheEnginesLines() {
        using listferry::sync::RunEvent;
        FakeEngine& engine = m_window->engine();
        engine.mappings = [] { return mappingsNamed({"Mix", "Rock"}); };
        // Speaks through both channels for the same steps: report_event() feeds the Spanish lines,
        // while log_line() writes to the standard output and ends up in the technical details. The
        // test then checks that neither text slips into the other box.
        engine.sync_playlists = [](const std::vector<PlaylistMapping>&,
                                   const listferry::sync::ProgressCallback& progress) {
            using listferry::sync::report_event;
            progress(0, 2, "Sincronizando: Mix");
            log_line("[1/2] Processing playlist: 'Mix'");
            report_event(
                {.kind = RunEvent::Kind::playlist_started, .playlist = "Mix", .index = 1, .total = 2});
            report_event({.kind = RunEvent::Kind::tracks_read, .playlist = "Mix", .count = 3});
            listferry::MissingTrack missing;
            missing.artists = "Ana";
            missing.title = "Luz";
            report_event({.kind = RunEvent::Kind::track_missing, .playlist = "Mix", .missing = missing});
            // Two of the three tracks read were matched and one is missing, which becomes "2 de 3
            // con su sitio en Tidal".
            report_event({.kind = RunEvent::Kind::searched, .playlist = "Mix", .count = 2, .total = 3});
            listferry::PlannedChange change;
            change.action = listferry::PlannedChange::Action::append;
            change.playlist = "Mix";
            change.added = 2;
            report_event({.kind = RunEvent::Kind::written, .playlist = "Mix", .change = change});
            report_event({.kind = RunEvent::Kind::playlist_done, .playlist = "Mix"});
            progress(1, 2, "Sincronizando: Rock");
            report_event(
                {.kind = RunEvent::Kind::playlist_started, .playlist = "Rock", .index = 2, .total = 2});
            // The exception travels inside the event. It is a plain runtime_error, so the line
            // calls it unexpected although its text mentions a 404: the cause is not guessed from
            // the wording. The text itself is kept for the details on the results screen.
            report_event({.kind = RunEvent::Kind::playlist_failed,
                          .playlist = "Rock",
                          .failure = std::make_exception_ptr(std::runtime_error("HTTP 404 from GET /x"))});
            log_line("❌ ERROR syncing playlist 'Rock': HTTP 404 from GET /x");
            progress(2, 2, "Sincronización completada");
            return listferry::sync::BatchResult{{"Mix"}, {"Rock"}, {}};
        };
        startRun("all", "");
        QTRY_VERIFY(resultsBtn()->isEnabled());
        // Trimming removes the last line break so that no empty entry follows. The first line has
        // no indent, so nothing else is lost, and the indents of the later lines take part in the
        // comparison.
        const QStringList shown = lines()->toPlainText().trimmed().split('\n');
        const QStringList expected{
            QStringLiteral("▶ «Mix» (1 de 2)"),
            QStringLiteral("    3 canciones en Spotify"),
            QStringLiteral("    ✗ No encontrada en Tidal: Ana – Luz"),
            QStringLiteral("    2 de 3 con su sitio en Tidal"),
            QStringLiteral("    ✓ 2 canciones añadidas al final"),
            QStringLiteral("✓ «Mix» sincronizada"),
            QStringLiteral("▶ «Rock» (2 de 2)"),
            QStringLiteral(
                "✗ No se pudo sincronizar «Rock»: un error inesperado. «Detalles técnicos» muestra cuál."),
            QStringLiteral("✓ Sincronización completada: 1 playlist sincronizada, 1 con errores"),
        };
        QCOMPARE(shown, expected);
        QVERIFY(!lines()->toPlainText().contains(QStringLiteral("HTTP 404")));
        // The engine's lines are one click away.
        QVERIFY(!details()->isVisible());
        // The details are filled while they are hidden, so a click only has to reveal them.
        QVERIFY(details()->toPlainText().contains(QStringLiteral("ERROR syncing playlist 'Rock': HTTP 404")));
        click(m_window->find<QToolButton>(Screen::Progress, "_details_btn"));
        QVERIFY(details()->isVisible());

        // The results name the failed playlist with its reason; the engine's words wait there too.
        click(resultsBtn());
        QCOMPARE(m_window->app().currentScreen(), Screen::Results);
        auto* failed = m_window->find<QTableWidget>(Screen::Results, "_failed_table");
        QVERIFY(failed->isVisible());
        QCOMPARE(failed->rowCount(), 1);
        QCOMPARE(failed->item(0, 0)->text(), QStringLiteral("Rock"));
        // The reason is the one from the log line, here opening with a capital because it stands
        // alone in its cell.
        QCOMPARE(failed->item(0, 1)->text(),
                 QStringLiteral("Un error inesperado. «Detalles técnicos» muestra cuál."));
        auto* why = m_window->find<QPlainTextEdit>(Screen::Results, "_failed_details");
        QVERIFY(!why->isVisible());
        click(m_window->find<QToolButton>(Screen::Results, "_failed_details_btn"));
        QVERIFY(why->isVisible());
        // The playlist's name is put before the exception's text, which tells apart the entries
        // when several playlists fail.
        QCOMPARE(why->toPlainText(), QStringLiteral("Rock: HTTP 404 from GET /x"));
    }

    // Counts agree with their nouns, and a version reads as one ("la de estudio").
    void aStepsLineReadsAsSpanish_data() {
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QString>("line");
        // The two counts agree separately with their words: 1 takes the singular "nueva" or
        // "quitada", while 0 takes the plural like any larger number, as in "0 quitadas".
        QTest::newRow("one of each") << 1 << 1 << "    ✓ reordenada (1 nueva, 1 quitada)";
        QTest::newRow("none removed") << 1 << 0 << "    ✓ reordenada (1 nueva, 0 quitadas)";
        QTest::newRow("many") << 3 << 2 << "    ✓ reordenada (3 nuevas, 2 quitadas)";
    }
    void aStepsLineReadsAsSpanish() {
        QFETCH(int, added);
        QFETCH(int, removed);
        QFETCH(QString, line);
        using listferry::sync::RunEvent;
        listferry::PlannedChange change;
        // A rewrite names both counts even when one is 0, unlike the append line, which speaks of
        // added songs only. describeEvent() is called directly, so no run is needed to check the
        // wording.
        change.action = listferry::PlannedChange::Action::rewrite;
        change.added = added;
        change.removed = removed;
        QCOMPARE(
            describeEvent({.kind = RunEvent::Kind::written, .playlist = "Mix", .change = change}, false).text,
            line);
        listferry::MissingTrack placed;
        placed.kind = listferry::MissingTrack::Kind::other_version;
        placed.artists = "Ana";
        placed.title = "Luz";
        // Only the placed version is marked live; the wanted one keeps its defaults. The line must
        // name both sides, "en directo" for what was placed and "la de estudio" for what was
        // asked.
        placed.placed.live = true;
        QCOMPARE(describeEvent({.kind = RunEvent::Kind::track_missing, .playlist = "Mix", .missing = placed},
                               false)
                     .text,
                 QStringLiteral("    ↔ Otra versión: Ana – Luz (en directo en lugar de la de estudio)"));
    }

    void aReportWithoutTotalChangesOnlyTheStatus() {
        // A user who owns no playlists: the driver's final report has total 0.
        m_window->engine().sync_playlists = [this](const std::vector<PlaylistMapping>&,
                                                   const listferry::sync::ProgressCallback& progress) {
            // The gate after this report keeps the run from ending, so the test can see what the
            // report alone changed.
            progress(0, 0, "Sincronización completada");
            m_first->wait();
            return listferry::sync::BatchResult{};
        };
        startRun("all", "");
        QTRY_COMPARE(status()->text(), QStringLiteral("Sincronización completada"));
        QCOMPARE(counter()->text(), QStringLiteral("0 / ?"));
        QCOMPARE(bar()->value(), 0);
        // A QProgressBar whose range is 0 to 0 shows a busy animation, so a total of 0 must not
        // become the maximum. The bar keeps the range 0 to 1 and its value 0.
        QCOMPARE(bar()->maximum(), 1);
        m_first->open();
        QTRY_VERIFY(resultsBtn()->isEnabled());
        QCOMPARE(counter()->text(), QStringLiteral("0 / ?"));
        // The end fills the bar although the counter still has no total to show.
        QCOMPARE(bar()->value(), bar()->maximum());
        QVERIFY(m_window->app().app_state.results->successful.empty());
        QVERIFY(m_window->app().app_state.results->failed.empty());
    }

    // The gate comes before the first report, so the message seen is the screen's own. It ends in
    // the single character "…", while the engine's text has three dots, and the comparison can
    // tell them apart.
    void favoritesStartWithTheirOwnMessage() {
        m_window->engine().favorites = [this](const listferry::sync::ProgressCallback& progress) {
            m_first->wait();
            progress(0, 1, "Sincronizando favoritos...");
            progress(1, 1, "Favoritos sincronizados");
        };
        startRun("favorites", "");
        QTRY_COMPARE(status()->text(), QStringLiteral("Sincronizando favoritos…"));
        QCOMPARE(counter()->text(), QStringLiteral("0 / ?"));
        m_first->open();
        QTRY_VERIFY(resultsBtn()->isEnabled());
        QCOMPARE(counter()->text(), QStringLiteral("1 / 1"));
    }

    // The second column serves twice: its beginning selects the callback that fails, and the whole
    // text is expected after "Failed in: " in the details. 'nope' is the id taken from the link
    // that the test sets.
    void aFailedRunShowsTheErrorAndLeadsBack_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("step");
        QTest::newRow("all: reading the playlists") << "all"
                                                    << "get_user_playlist_mappings";
        QTest::newRow("specific: playlist not found") << "specific"
                                                      << "Spotify playlist lookup of 'nope'";
        QTest::newRow("specific: TIDAL playlists") << "specific"
                                                   << "get_tidal_playlists_wrapper";
        QTest::newRow("favorites") << "favorites"
                                   << "sync_favorites_wrapper";
    }
    void aFailedRunShowsTheErrorAndLeadsBack() {
        QFETCH(QString, mode);
        QFETCH(QString, step);
        FakeEngine& engine = m_window->engine();
        // Builds a chain of two exceptions. throw_with_nested() attaches the exception being
        // handled, so it has to be called inside the catch block. The details must then list the
        // outer one first and the inner one after "Caused by".
        const auto boom = [] {
            try {
                throw std::out_of_range("404 Not Found");
            } catch (...) {
                std::throw_with_nested(std::runtime_error("boom"));
            }
        };
        if (step.startsWith("get_user"))
            engine.mappings = [boom]() -> std::vector<PlaylistMapping> {
                // boom() throws on each call, so the return after it is not reached and only
                // satisfies the declared type. The other callbacks follow the same pattern.
                boom();
                return {};
            };
        else if (step.startsWith("Spotify"))
            engine.playlist = [boom](const std::string&) -> listferry::SpotifyPlaylist {
                boom();
                return {};
            };
        else if (step.startsWith("get_tidal"))
            engine.tidal_playlists = [boom]() -> listferry::sync::TidalNameMap {
                boom();
                return {};
            };
        else
            engine.favorites = [boom](const listferry::sync::ProgressCallback&) { boom(); };

        startRun(mode, "https://open.spotify.com/playlist/nope");
        // A failed run does not enable the results button, so the changed label of the other
        // button is what marks its end.
        QTRY_COMPARE(cancelBtn()->text(), QStringLiteral("Volver"));
        // A Spanish headline; the engine's own words ("boom") are in the technical details.
        QCOMPARE(status()->text(), QStringLiteral("La sincronización falló por un error inesperado"));
        QCOMPARE(toneOf(status()), QString(tone::RED));
        QVERIFY(cancelBtn()->isEnabled());
        QCOMPARE(toneOf(cancelBtn()), QString(button_tone::SECONDARY));
        QVERIFY(!resultsBtn()->isEnabled());
        QVERIFY(!m_window->app().app_state.results.has_value());
        QCOMPARE(counter()->text(), QStringLiteral("0 / ?"));
        const QString expected = "\n--- ERROR ---\nFailed in: " + step +
                                 "\nstd::runtime_error: boom\nCaused by std::out_of_range: 404 Not Found\n";
        // Only the end is compared, because output printed before the failure may stand above the
        // error block.
        QVERIFY2(details()->toPlainText().endsWith(expected), qPrintable(details()->toPlainText()));

        click(cancelBtn());
        QCOMPARE(m_window->app().currentScreen(), Screen::SyncOptions);
        m_window->engine().mappings = [] { return mappingsNamed({}); };
        // The failing callback of the row is still installed. Mode "all" together with the new
        // mappings avoids the playlist lookup and the saved tracks, so the next run can succeed
        // whichever row is tested.
        m_window->app().app_state.sync_mode = "all";
        m_window->app().show(Screen::Progress);  // the next run starts afresh
        // These four comparisons follow show() directly and catch the screen as it is reset,
        // before the new run's own reports arrive.
        QCOMPARE(cancelBtn()->text(), QStringLiteral("Cancelar"));
        QCOMPARE(toneOf(cancelBtn()), QString(button_tone::CANCEL));
        QCOMPARE(details()->toPlainText(), QString());
        QCOMPARE(status()->text(), QStringLiteral("Iniciando…"));
        QTRY_VERIFY(resultsBtn()->isEnabled());
    }

    void aFailureWithACommonCauseSaysWhatToDo() {
        const std::string message =
            "HTTP 404 from GET http://127.0.0.1:8931/spotify-api/v1/playlists/"
            "3cEYpjA9oz9GiPac4AsH4n?fields=id%2Cname%2Cdescription%2Cowner";
        m_window->engine().playlist = [message](const std::string&) -> listferry::SpotifyPlaylist {
            // The status 404 is carried as a value of its own next to the message. That typed
            // cause is what leads to a specific help text; a runtime_error with similar words is
            // reported as unexpected.
            throw listferry::spotify::ApiError(message, 404, "", {}, "");
        };
        startRun("specific", "https://open.spotify.com/playlist/3cEYpjA9oz9GiPac4AsH4n");
        QTRY_COMPARE(cancelBtn()->text(), QStringLiteral("Volver"));
        // A Spanish headline, wrapped and selectable, with the help under it; the engine's English
        // line only under "Detalles técnicos".
        QCOMPARE(status()->text(), QStringLiteral("La sincronización falló"));
        QVERIFY(!lines()->toPlainText().contains(QStringLiteral("HTTP 404")));
        QVERIFY(details()->toPlainText().contains(QString::fromStdString(message)));
        QVERIFY(status()->wordWrap());
        QVERIFY(status()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        // The message holds a long address without spaces. The headline must wrap inside the
        // window and not push it wider.
        QVERIFY(status()->width() <= m_window->app().width());
        auto* help = m_window->find<QLabel>(Screen::Progress, "_help_lbl");
        QVERIFY(help->isVisible());
        QVERIFY2(help->text().contains("playlist"), qPrintable(help->text()));
        QVERIFY(help->wordWrap());

        // The next run starts without the help.
        click(cancelBtn());
        // The failing callback has to be replaced, since showing the screen again starts another
        // run in the same mode with the same link.
        m_window->engine().playlist = [](const std::string& reference) {
            return listferry::SpotifyPlaylist{{"id", reference}, {"name", "Mix"}, {"description", ""}};
        };
        m_window->app().show(Screen::Progress);
        // Uses the label found before the second showing, so the test relies on the screen keeping
        // its widgets from one run to the next.
        QVERIFY(!help->isVisible());
    }

    // An abort is an ending of its own: it has a fixed headline, and the details hold just what
    // the engine printed, without the "--- ERROR ---" block that a failure adds.
    void anAbortedRunSaysSoAndLeadsBack() {
        m_window->engine().mappings = []() -> std::vector<PlaylistMapping> {
            log_line("Max retries reached, aborting.");
            throw listferry::sync::SyncAborted{};
        };
        startRun("all", "");
        QTRY_COMPARE(cancelBtn()->text(), QStringLiteral("Volver"));
        QCOMPARE(status()->text(), QStringLiteral("La sincronización se detuvo tras agotar los reintentos"));
        QCOMPARE(toneOf(status()), QString(tone::RED));
        QCOMPARE(details()->toPlainText(), QStringLiteral("Max retries reached, aborting.\n"));
        QVERIFY(!resultsBtn()->isEnabled());
        QVERIFY(!m_window->app().app_state.results.has_value());
        click(cancelBtn());
        QCOMPARE(m_window->app().currentScreen(), Screen::SyncOptions);
    }

    // The column says how the engine leaves the run after the stop was requested. A failure or an
    // abort takes precedence in the final status, so a cancelled run that breaks is not presented
    // as merely cancelled.
    void cancellingStopsAtTheNextSafePointAndKeepsWhatWasDone_data() {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("finalStatus");
        QTest::newRow("the run stops") << "returns"
                                       << "Sincronización cancelada";
        QTest::newRow("the run fails") << "throws"
                                       << "La sincronización falló por un error inesperado";
        QTest::newRow("the run aborts") << "aborts"
                                        << "La sincronización se detuvo tras agotar los reintentos";
    }
    void cancellingStopsAtTheNextSafePointAndKeepsWhatWasDone() {
        QFETCH(QString, ending);
        QFETCH(QString, finalStatus);
        FakeEngine& engine = m_window->engine();
        engine.mappings = [] { return mappingsNamed({"Mix", "Rock", "Jazz"}); };
        engine.sync_playlists = [this, &engine, ending = ending.toStdString()](
                                    const std::vector<PlaylistMapping>& playlists,
                                    const listferry::sync::ProgressCallback& progress) {
            progress(0, 3, "Sincronizando: Mix");
            m_first->wait();  // the playlist under way is finished whatever happens
            log_line("still logging");
            if (ending == "throws") throw std::runtime_error("late failure");
            if (ending == "aborts") throw listferry::sync::SyncAborted{};
            // Mix counts as finished, so only Rock and Jazz go through the helper with the stop
            // already requested, and they come back as not reached. Putting Mix in front
            // afterwards gives {Mix} as successful and {Rock, Jazz} as left over. The offset of 1
            // needs the non-empty list set above.
            listferry::sync::BatchResult result =
                reportLikeTheDriver({playlists.begin() + 1, playlists.end()}, {}, engine.runControls().stop);
            result.successful.insert(result.successful.begin(), "Mix");
            return result;
        };
        startRun("all", "");
        QTRY_COMPARE(m_first->waiting(), 1);
        QTRY_COMPARE(status()->text(), QStringLiteral("Sincronizando: Mix"));
        click(cancelBtn());
        // No waiting here: the click itself changes the status, the heading and the buttons, while
        // the engine is still held at the gate. The button is disabled because the stop has been
        // asked for and a second click would add nothing.
        QCOMPARE(status()->text(), QStringLiteral("Cancelando… (la operación en curso terminará)"));
        // The heading says the run is stopping, not that it still syncs.
        QCOMPARE(m_window->find<QLabel>(Screen::Progress, "_title_lbl")->text(),
                 QStringLiteral("Deteniendo la sincronización…"));
        QCOMPARE(toneOf(status()), QString(tone::ORANGE));
        QVERIFY(!cancelBtn()->isEnabled());
        QVERIFY(!resultsBtn()->isEnabled());
        // The request reaches the engine at once. It is up to the engine to look at it, which is
        // why the playlist under way can still finish.
        QVERIFY(engine.runControls().stop.stop_requested());
        // While the stop is waited for, the status counts its seconds.
        QTRY_COMPARE(status()->text(), QStringLiteral("Cancelando… (la operación en curso terminará) · 1 s"));

        m_first->open();
        QTRY_COMPARE(cancelBtn()->text(), QStringLiteral("Volver"));
        QVERIFY(cancelBtn()->isEnabled());
        QCOMPARE(status()->text(), finalStatus);
        // What the engine prints after the click is still collected. Only the first line is
        // compared, since the failing row adds its error block below it.
        QCOMPARE(details()->toPlainText().split('\n').first(), QStringLiteral("still logging"));
        // When the engine throws, no result list comes back, so there is nothing to open and the
        // way leads back to the options.
        if (ending != "returns") {
            QVERIFY(!resultsBtn()->isEnabled());
            QVERIFY(!m_window->app().app_state.results.has_value());
            click(cancelBtn());
            QCOMPARE(m_window->app().currentScreen(), Screen::SyncOptions);
            return;
        }
        // What was done is shown, marked as cancelled, and the bar stays where the run stopped.
        QCOMPARE(toneOf(status()), QString(tone::ORANGE));
        // One playlist is done out of three. Unlike during the run, the counter does not name the
        // next one, and unlike after a completed run, the bar is not filled up.
        QCOMPARE(counter()->text(), QStringLiteral("1 / 3"));
        QCOMPARE(bar()->value(), 1);
        QCOMPARE(bar()->maximum(), 3);
        QVERIFY2(lines()->toPlainText().endsWith(
                     QStringLiteral("■ Sincronización cancelada: 1 de 3 procesadas; 2 sin procesar\n")),
                 qPrintable(lines()->toPlainText()));
        const auto& results = m_window->app().app_state.results;
        QVERIFY(results.has_value());
        QVERIFY(results->stopped);
        QCOMPARE(results->successful, std::vector<std::string>{"Mix"});
        QCOMPARE(results->not_reached, (std::vector<std::string>{"Rock", "Jazz"}));
        QVERIFY(resultsBtn()->isEnabled());
        click(resultsBtn());
        QCOMPARE(m_window->app().currentScreen(), Screen::Results);
        QCOMPARE(m_window->find<QLabel>("_title_lbl")->text(), QStringLiteral("Sincronización cancelada"));
        // Processed is the sum of correct and failed, here 1 + 0. The 2 left over are counted
        // apart and are not reported as errors.
        QVERIFY2(
            m_window->find<QLabel>("_summary_lbl")
                ->text()
                .startsWith("1 playlist procesada   ·   1 correcta   ·   0 con errores   ·   2 sin procesar"),
            qPrintable(m_window->find<QLabel>("_summary_lbl")->text()));
    }

    // The first column picks the way the engine prints, the second holds the separate writes, and
    // the third is the exact text expected in the details. An empty third column means that
    // nothing may appear.
    void theLogShowsEachWriteToStandardOutput_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("one message") << "log_line" << QStringList{"abc"} << "abc\n";
        QTest::newRow("leading line break") << "log_line" << QStringList{"\nabc"} << "\nabc\n";
        // log_line() ends the message with a line break of its own, so one that is already there
        // leaves an empty line after the text.
        QTest::newRow("trailing line break") << "log_line" << QStringList{"abc\n"} << "abc\n\n";
        QTest::newRow("inner line break") << "log_line" << QStringList{"a\nb"} << "a\nb\n";
        QTest::newRow("blank messages add nothing") << "log_line" << QStringList{"", "   ", "\t\n"} << "";
        QTest::newRow("in printing order")
            << "log_line" << QStringList{"one", "two", "three"} << "one\ntwo\nthree\n";
        // These two sequences are understood as formatting and leave the text. What they do to its
        // colour is checked in a test of its own below.
        QTest::newRow("own colour codes are not shown as text")
            << "log_line" << QStringList{"\x1b[91mSong - Artist\x1b[0m"} << "Song - Artist\n";
        // Characters are replaced one for one, the tab and the carriage return included. U+0085
        // takes two bytes in UTF-8 but yields a single mark. The last sequence lacks its closing
        // "m", so it is not taken for a colour code and its escape character is replaced too.
        QTest::newRow("other control characters are replaced")
            << "write" << QStringList{QString::fromUtf8("a\x1b[2J\tb\r\x7f\u0085c\x1b[91")}
            << QString::fromUtf8("a\uFFFD[2J\uFFFDb\uFFFD\uFFFD\uFFFDc\uFFFD[91\n");
        const QString big(1 << 20, QLatin1Char('x'));
        // The message has 1048576 characters of one byte each; the first 16384 are kept and the
        // note names the remaining 1032192.
        QTest::newRow("a message of a megabyte arrives cut")
            << "log_line" << QStringList{big}
            << big.left(16 * 1024) + QString::fromUtf8(" … [1032192 bytes cut]\n");
        QTest::newRow("marks") << "log_line" << QStringList{"✓ ok", "⚠️  note"}
                               << "✓ ok\n⚠️  note\n";
        // The first write has no line break at its end and gets one; its inner break does not
        // split it. The second write is blank and adds nothing, so "x\ny\n" is all that shows.
        QTest::newRow("one raw write is one entry") << "write" << QStringList{"x\ny", "\n"} << "x\ny\n";
        // The text is still in the stdio buffer when the callback returns. It has to be flushed
        // before descriptor 1 is put back, or it would go to the real output and be missing from
        // the log.
        QTest::newRow("stdio text not flushed by the engine") << "printf" << QStringList{"late"} << "late\n";
        QTest::newRow("standard error is not diverted") << "stderr" << QStringList{"progress bar"} << "";
    }
    void theLogShowsEachWriteToStandardOutput() {
        QFETCH(QString, how);
        QFETCH(QStringList, writes);
        QFETCH(QString, shown);
        // The values are copied into the callback in the engine's string type, because it runs on
        // the worker and outlives this function's local variables.
        m_window->engine().mappings = [how = how.toStdString(), writes = toStd(writes)] {
            for (const std::string& text : writes) {
                if (how == "log_line") {
                    log_line(text);
                } else if (how == "write") {
                    (void)!::write(STDOUT_FILENO, text.data(), text.size());
                } else if (how == "printf") {
                    std::fputs(text.c_str(), stdout);
                } else {
                    std::fputs(text.c_str(), stderr);
                }
            }
            return std::vector<PlaylistMapping>{};
        };
        startRun("all", "");
        QTRY_VERIFY(resultsBtn()->isEnabled());
        // Compared without waiting: once the results button is enabled, the whole output must
        // already be in the box.
        QCOMPARE(details()->toPlainText(), shown);
        QScrollBar* scroll = details()->verticalScrollBar();
        QCOMPARE(scroll->value(), scroll->maximum());
    }

    // Checks that the colour codes turn into character formats: the text itself loses them and the
    // word between them is drawn in the red of the look.
    void ownColourCodesShowAsRedText() {
        m_window->engine().mappings = [] {
            log_line("plain \x1b[91mred\x1b[0m plain");
            return std::vector<PlaylistMapping>{};
        };
        startRun("all", "");
        QTRY_VERIFY(resultsBtn()->isEnabled());
        QCOMPARE(details()->toPlainText(), QStringLiteral("plain red plain\n"));
        QTextCursor cursor(details()->document());
        // A cursor reports the format of the character before its position. In "plain red plain"
        // position 3 gives the "a" of the first word, 8 the "e" of "red" and 13 the "a" of the
        // last word.
        for (const auto& [position, red] : {std::pair{3, false}, std::pair{8, true}, std::pair{13, false}}) {
            cursor.setPosition(position);
            QCOMPARE(cursor.charFormat().foreground().color() == redText(), red);
        }
    }

    // The engine prints in three bursts with a gate after the first and the second. The user's
    // position is changed while the run is held, so each burst meets a known scroll position.
    void theLogStaysWhereTheUserScrolledAndFollowsOtherwise() {
        m_window->engine().mappings = [this] {
            for (int i = 0; i < 200; ++i) log_line("early line " + std::to_string(i));
            m_first->wait();
            for (int i = 0; i < 100; ++i) log_line("late line " + std::to_string(i));
            m_second->wait();
            for (int i = 0; i < 100; ++i) log_line("last line " + std::to_string(i));
            return std::vector<PlaylistMapping>{};
        };
        startRun("all", "");
        QTRY_COMPARE(m_first->waiting(), 1);
        QTRY_VERIFY(details()->toPlainText().contains("early line 199"));
        QScrollBar* scroll = details()->verticalScrollBar();
        QTRY_COMPARE(scroll->value(), scroll->maximum());
        // If the lines fitted in the box, the maximum would be 0 and the comparison above would
        // hold without any scrolling.
        QVERIFY(scroll->maximum() > 0);

        scroll->setValue(10);  // the user reads further up
        m_first->open();
        QTRY_VERIFY(details()->toPlainText().contains("late line 99"));
        // The second waiter shows that the engine has finished its burst, so the position is
        // compared after the late lines arrived and not between them.
        QTRY_COMPARE(m_second->waiting(), 1);
        QCOMPARE(scroll->value(), 10);

        // Being at the maximum is what makes the log follow; no other action by the user is
        // needed.
        scroll->setValue(scroll->maximum());  // back at the end: the log follows again
        m_second->open();
        QTRY_VERIFY(resultsBtn()->isEnabled());
        QVERIFY(details()->toPlainText().contains("last line 99"));
        QTRY_COMPARE(scroll->value(), scroll->maximum());
    }

    // Two kinds of progress meet here: the reports count playlists, while searchProgress() counts
    // the searches inside the one under way. The second kind extends the status line and must
    // leave the counter and the bar alone.
    void theSearchesOfAPlaylistShowTheirProgress() {
        FakeEngine& engine = m_window->engine();
        engine.mappings = [] { return mappingsNamed({"Mix", "Noche"}); };
        engine.sync_playlists = [this, &engine](const std::vector<PlaylistMapping>& playlists,
                                                const listferry::sync::ProgressCallback& progress) {
            progress(0, 2, "Sincronizando: Mix");
            progress(1, 2, "Sincronizando: Noche");
            engine.runControls().searchProgress(45, 120);
            m_first->wait();
            return reportLikeTheDriver(playlists, {});
        };
        startRun("all", "");
        // The total counts the songs still without a match, which the status says (not the playlist's).
        QTRY_COMPARE(status()->text(),
                     QStringLiteral("Sincronizando: Noche  ·  Buscando en Tidal las canciones aún sin "
                                    "emparejar: 45 de 120"));
        QCOMPARE(counter()->text(), QStringLiteral("2 / 2"));  // the second of two is under way
        QCOMPARE(bar()->value(), 1);                           // one is done
        QVERIFY(!resultsBtn()->isEnabled());
        // While the button is disabled its tooltip has something to say; once it can be clicked
        // the tooltip must be gone.
        QVERIFY(!resultsBtn()->toolTip().isEmpty());
        m_first->open();
        QTRY_VERIFY(resultsBtn()->isEnabled());
        QCOMPARE(resultsBtn()->toolTip(), QString());
    }

    // The output has to be put back on each way out of the run, including the two that leave by an
    // exception.
    void standardOutputIsDivertedOnlyDuringTheRun_data() {
        QTest::addColumn<QString>("ending");
        QTest::newRow("done") << "done";
        QTest::newRow("failed") << "failed";
        QTest::newRow("aborted") << "aborted";
    }
    void standardOutputIsDivertedOnlyDuringTheRun() {
        QFETCH(QString, ending);
        const auto before = stdoutIdentity();
        // The worker writes this flag and the test reads it, hence the atomic. It is shared
        // because the engine keeps its callback after this function has returned.
        auto divertedDuringRun = std::make_shared<std::atomic<bool>>(false);
        m_window->engine().mappings = [divertedDuringRun, ending = ending.toStdString()] {
            divertedDuringRun->store(stdoutIsASocket());
            log_line("inside");
            if (ending == "failed") throw std::runtime_error("x");
            if (ending == "aborted") throw listferry::sync::SyncAborted{};
            return std::vector<PlaylistMapping>{};
        };
        startRun("all", "");
        // A completed run enables the results button and the other two turn the cancel button into
        // "Volver", so either sign means that the run is over.
        QTRY_VERIFY(resultsBtn()->isEnabled() || cancelBtn()->text() == QStringLiteral("Volver"));
        QVERIFY(divertedDuringRun->load());
        QVERIFY(stdoutIdentity() == before);
        const QString shown = details()->toPlainText();
        log_line("after the run");  // goes to the real standard output, not the log
        bool sentinel = false;
        // The queued call lets the event loop turn before the text is compared again. Without it
        // the check could pass simply because a stray line had not been delivered yet.
        QMetaObject::invokeMethod(
            qApp, [&sentinel] { sentinel = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(sentinel);
        QCOMPARE(details()->toPlainText(), shown);
        // Only the start is compared, since the failing row puts its error block after the printed
        // line.
        QVERIFY(shown.startsWith("inside\n"));
    }

    // The same callback serves both runs. The first one prints and is held at the gate, the second
    // is started by showing the screen again, and then the first is let go. Neither its output nor
    // its result may replace those of the second.
    void anEarlierRunThatIsStillGoingIsNeitherShownNorMixedIn() {
        auto runs = std::make_shared<std::atomic<int>>(0);
        m_window->engine().mappings = [this, runs] {
            // fetch_add() returns the value before the addition, so the first caller sees 0 and
            // takes the waiting branch, and the later one goes straight on. It is atomic because
            // the calls come from workers.
            if (runs->fetch_add(1) == 0) {
                log_line("first run");
                m_first->wait();
                return mappingsNamed({"Old"});
            }
            log_line("second run");
            return mappingsNamed({"New"});
        };
        startRun("all", "");
        QTRY_COMPARE(m_first->waiting(), 1);
        QTRY_COMPARE(details()->toPlainText(), QStringLiteral("first run\n"));
        m_window->app().show(Screen::Progress);  // a second showing starts a second run
        QCOMPARE(details()->toPlainText(), QString());
        m_first->open();
        QTRY_VERIFY(resultsBtn()->isEnabled());
        // Lets the first run end as well. Comparing earlier could miss a late message or result of
        // the old run overwriting the new one.
        WAIT_FOR_WORKERS();
        QCOMPARE(details()->toPlainText(), QStringLiteral("second run\n"));
        QCOMPARE(m_window->app().app_state.results->successful, std::vector<std::string>{"New"});
    }

    void twentyThousandLogLinesAreAllShownInOrder() {
        // A constexpr integer read only for its value can be used in the lambda below without
        // being captured.
        constexpr int LINES = 20000;
        m_window->engine().mappings = [] {
            for (int i = 0; i < LINES; ++i) log_line("Track " + std::to_string(i) + " not found on TIDAL");
            return std::vector<PlaylistMapping>{};
        };
        QElapsedTimer sinceTick;
        qint64 longestTurn = 0;
        QTimer ticker;
        // A timer with interval 0 fires once per turn of the event loop, so the time between two
        // ticks shows how long the window was busy. restart() returns that time and begins the
        // next measurement.
        ticker.setInterval(0);
        connect(&ticker, &QTimer::timeout, this,
                [&] { longestTurn = std::max(longestTurn, sinceTick.restart()); });
        QElapsedTimer run;
        run.start();
        // Has to be started before the ticker, because restart() on a timer that was never started
        // gives no defined value.
        sinceTick.start();
        ticker.start();
        startRun("all", "");
        // The usual limit of QTRY_VERIFY is five seconds, which may be too short for this many
        // lines on a loaded machine.
        QTRY_VERIFY_WITH_TIMEOUT(resultsBtn()->isEnabled(), 60000);
        const qint64 total = run.elapsed();
        ticker.stop();
        // A figure, not a gate: timings depend on the machine's load (the goal is 50 ms a turn).
        qInfo("%d log lines shown in %lld ms; longest event-loop turn %lld ms", LINES, total, longestTurn);

        const QString text = details()->toPlainText();
        // One line break per message: the count shows that no line is missing or split, and the
        // two checks after it fix the beginning and the end.
        QCOMPARE(text.count(QLatin1Char('\n')), LINES);
        QVERIFY(text.startsWith("Track 0 not found on TIDAL\nTrack 1 not found"));
        QVERIFY(text.endsWith("Track 19999 not found on TIDAL\n"));
    }

private:
    // Showing the progress screen is what starts a run, so the state it reads is written first.
    // Both values are set each time, which also clears a link from an earlier run. The call
    // returns while the run is still going on.
    void startRun(const QString& mode, const QString& uri) {
        m_window->app().app_state.sync_mode = mode.toStdString();
        m_window->app().app_state.specific_uri = uri.toStdString();
        m_window->app().show(Screen::Progress);
    }
    // The widgets are looked up by object name on each call, so renaming one in the screen means
    // changing it here too.
    QLabel* status() const { return m_window->find<QLabel>(Screen::Progress, "_status_lbl"); }
    QLabel* counter() const { return m_window->find<QLabel>(Screen::Progress, "_progress_lbl"); }
    QProgressBar* bar() const { return m_window->find<QProgressBar>(Screen::Progress, "_progress"); }
    // The window's own lines, and the run's standard output under "Detalles técnicos".
    QPlainTextEdit* lines() const { return m_window->find<QPlainTextEdit>(Screen::Progress, "_log"); }
    QPlainTextEdit* details() const { return m_window->find<QPlainTextEdit>(Screen::Progress, "_details"); }
    QPushButton* cancelBtn() const { return m_window->find<QPushButton>(Screen::Progress, "_cancel_btn"); }
    QPushButton* resultsBtn() const { return m_window->find<QPushButton>(Screen::Progress, "_results_btn"); }

    std::unique_ptr<BrowserRecorder> m_browser;
    std::unique_ptr<WindowFixture> m_window;
    std::unique_ptr<Gate> m_first;  // hold the fake engine at chosen points of a run
    std::unique_ptr<Gate> m_second;
};

QTEST_MAIN(TestProgressView)
#include "progress_view_test.moc"
