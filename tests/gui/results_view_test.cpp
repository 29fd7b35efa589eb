// The results screen: this run's counts, summary and missing tracks, and the export of the whole
// not-found report through the save dialog.
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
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

const QString ALL_FOUND = QStringLiteral("¡Todo encontrado! No hay canciones sin match en Tidal.");
const std::string RULE(60, '=');
const std::string REPORT = RULE + "\nPlaylist: Mix\n" + RULE + "\nSong A - Artist A\nSong B - Artist B\n" +
                           RULE + "\nPlaylist: Rock\n" + RULE + "\nSong C - Artist C\n";

// A track placed as its live version ("<title> (Live)") because TIDAL has no studio take.
listferry::MissingTrack otherVersion(std::string playlist, std::string spotifyId, std::string artists,
                                     const std::string& title) {
    listferry::MissingTrack track{listferry::MissingTrack::Kind::other_version,
                                  listferry::MissingTrack::Why::none,
                                  std::move(playlist),
                                  std::move(spotifyId),
                                  std::move(artists),
                                  title,
                                  "",
                                  200000,
                                  {}};
    track.tidal_id = 42;
    track.tidal_title = title + " (Live)";
    track.placed.live = true;
    return track;
}

QFileDialog* openDialog() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog != nullptr && dialog->isVisible())
            return dialog;
    return nullptr;
}

}  // namespace

Q_DECLARE_METATYPE(listferry::RecordingVersion)

class TestResultsView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qApp->setQuitOnLastWindowClosed(false); }
    void init() {
        m_browser = std::make_unique<BrowserRecorder>();
        m_window = std::make_unique<WindowFixture>();
        m_window->open();
    }
    void cleanup() {
        if (QFileDialog* dialog = openDialog()) dialog->reject();
        WAIT_FOR_WORKERS();
        m_window.reset();
        m_browser.reset();
    }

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
        QCOMPARE(label("_nf_note")->text(), ALL_FOUND);
        QVERIFY(table()->isHidden());
        QVERIFY(exportBtn()->isEnabled());  // the report of earlier runs can still be exported whole
        // A run that wrote has no plan, and nothing to run again.
        QVERIFY(m_window->find<QWidget>(Screen::Results, "_plan_frame")->isHidden());
        QVERIFY(syncNowBtn()->isHidden());
    }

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
        m_window->app().app_state.results = results;
        m_window->app().show(Screen::Results);

        QCOMPARE(label("_title_lbl")->text(), QStringLiteral("Vista previa: nada cambió en Tidal"));
        auto* plan = m_window->find<QTableWidget>(Screen::Results, "_plan_table");
        QVERIFY(plan->isVisible());
        QCOMPARE(plan->rowCount(), static_cast<int>(expected.size()));
        for (int row = 0; row < plan->rowCount(); ++row) {
            QCOMPARE(plan->item(row, 0)->text(),
                     QString::fromStdString(results.plan[static_cast<std::size_t>(row)].playlist));
            QCOMPARE(plan->item(row, 1)->text(), expected[row]);
        }
        // The tracks TIDAL lacks are this run's, as after any run, and can be reviewed.
        QCOMPARE(table()->rowCount(), 2);
        QCOMPARE(table()->item(1, 4)->text(), QStringLiteral("Otra versión"));
        QVERIFY(m_window->find<QPushButton>(Screen::Results, "_review_btn")->isEnabled());
        QVERIFY(syncNowBtn()->isVisible());
        QCOMPARE(syncNowBtn()->text(), QStringLiteral("Sincronizar ahora"));
    }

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
    void syncNowRunsTheSameSelectionForReal() {
        QFETCH(QString, mode);
        QFETCH(QString, uri);
        QFETCH(QStringList, calls);
        FakeEngine& engine = m_window->engine();
        engine.mappings = [] { return mappingsNamed({"Mix", "Rock"}); };
        engine.plan = [] {
            return std::vector<listferry::PlannedChange>{
                {listferry::PlannedChange::Action::append, "Mix", 3, 1, 0}};
        };
        m_window->connectBoth();
        AppState& state = m_window->app().app_state;
        state.sync_mode = mode.toStdString();
        state.specific_uri = uri.toStdString();
        state.excluded_playlists = {"id-jazz"};
        state.preview = true;
        m_window->app().show(Screen::Progress);
        QTRY_VERIFY(state.results.has_value());
        QVERIFY(engine.lastRequest().preview);
        click(m_window->find<QPushButton>(Screen::Progress, "_results_btn"));
        QCOMPARE(m_window->app().currentScreen(), Screen::Results);
        const std::size_t previewCalls = engine.calls().size();

        click(syncNowBtn());
        QCOMPARE(m_window->app().currentScreen(), Screen::Progress);
        QTRY_VERIFY(state.results.has_value());
        QVERIFY(!state.results->preview);
        QVERIFY(state.results->plan.empty());
        const listferry::sync::SyncRequest request = engine.lastRequest();
        QVERIFY(!request.preview);
        QCOMPARE(QString::fromStdString(request.playlist_reference), uri);
        const std::vector<std::string> all = engine.calls();
        QStringList real;
        for (std::size_t i = previewCalls; i < all.size(); ++i) real << QString::fromStdString(all[i]);
        QCOMPARE(real, calls);
        if (mode == "all")
            QVERIFY(engine.lastConfig()["excluded_playlists"] == listferry::Json::array({"id-jazz"}));
        WAIT_FOR_WORKERS();
    }

    void theThreeKindsOfMissingTracksAreListed() {
        using listferry::MissingTrack;
        using Kind = MissingTrack::Kind;
        using Why = MissingTrack::Why;
        listferry::SyncResults results;
        results.successful = {"Noche", "Mix"};
        const auto nextTry = listferry::parse_local_time("2026-12-23 10:00:00");
        results.missing = {
            {Kind::not_found, Why::none, "Noche", "sp1", "Ana, Luis", "Canción", "Álbum", 187000, {}},
            {Kind::earlier_failure, Why::none, "Noche", "sp2", "Ana", "Otra", "", 0, nextTry},
            {Kind::cannot_copy, Why::local_file, "Mix", "", "Yo", "grabación.mp3", "", 61000, {}},
            {Kind::cannot_copy, Why::episode, "Mix", "ep1", "", "Episodio 4", "", 0, {}},
            {Kind::cannot_copy, Why::duplicate, "Mix", "sp3", "Ana", "Canción", "Álbum", 187000, {}},
        };
        m_window->app().app_state.results = results;
        m_window->app().show(Screen::Results);
        QCOMPARE(label("_nf_card")->text(), QStringLiteral("2"));  // not found now and skipped
        QCOMPARE(
            label("_nf_note")->text(),
            QStringLiteral("1 no encontrada ahora   ·   1 omitida por un fallo anterior   ·   3 que no se "
                           "pueden copiar"));
        QCOMPARE(table()->rowCount(), 5);
        const auto row = [this](int r) {
            QStringList cells;
            for (int c = 0; c < table()->columnCount(); ++c) cells << table()->item(r, c)->text();
            return cells;
        };
        QCOMPARE(row(0), (QStringList{"Noche", "Ana, Luis – Canción", "Álbum", "3:07", "No encontrada"}));
        QCOMPARE(row(1), (QStringList{"Noche", "Ana – Otra", "", "", "Omitida hasta el 2026-12-23"}));
        QVERIFY(table()->item(1, 4)->toolTip().contains("a partir del 2026-12-23"));
        QCOMPARE(row(2).value(4), QStringLiteral("Archivo local"));
        QCOMPARE(row(2).value(3), QStringLiteral("1:01"));
        QCOMPARE(row(3).value(1), QStringLiteral("Episodio 4"));
        QCOMPARE(row(3).value(4), QStringLiteral("Episodio de podcast"));
        QCOMPARE(row(4).value(4), QStringLiteral("Duplicada"));
    }

    // Neither kind is a track not found: one was found but cannot be played here, the other was
    // placed. Both are counted apart, say why, and can be looked for by hand.
    void unstreamableAndOtherVersionRowsSayWhyAndAreCountedApart_data() {
        QTest::addColumn<int>("each");
        QTest::addColumn<QString>("note");
        QTest::newRow("one of each")
            << 1
            << "1 no encontrada ahora   ·   1 no disponible en tu país   ·   1 añadida "
               "en otra versión";
        QTest::newRow("two of each") << 2
                                     << "1 no encontrada ahora   ·   2 no disponibles en tu país   ·   2 "
                                        "añadidas en otra versión";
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
            unstreamable.tidal_id = 77;
            unstreamable.tidal_title = "Lejos (Remastered 2011)";
            results.missing.push_back(unstreamable);
            results.missing.push_back(otherVersion("Noche", "spV" + n, "Ana", "Song"));
        }
        m_window->app().app_state.results = results;
        m_window->app().show(Screen::Results);
        QCOMPARE(label("_nf_card")->text(), QStringLiteral("1"));
        QCOMPARE(label("_nf_note")->text(), note);

        QCOMPARE(table()->item(1, 1)->text(), QStringLiteral("Ana – Lejos"));
        QCOMPARE(table()->item(1, 4)->text(), QStringLiteral("No disponible"));
        QCOMPARE(
            table()->item(1, 4)->toolTip(),
            QStringLiteral("Tidal tiene «Lejos (Remastered 2011)», pero no se puede escuchar en tu país; "
                           "no se añadió. Puedes elegir otra pista con «Buscar en Tidal…»."));
        QCOMPARE(table()->item(2, 4)->text(), QStringLiteral("Otra versión"));
        QCOMPARE(
            table()->item(2, 4)->toolTip(),
            QStringLiteral("Se añadió «Song (Live)» (en directo) en lugar de la versión de estudio: "
                           "Tidal no tiene la misma versión. Puedes elegir otra con «Buscar en Tidal…»."));
        auto* review = m_window->find<QPushButton>(Screen::Results, "_review_btn");
        for (const int row : {1, 2}) {
            table()->setCurrentCell(row, 0);
            QVERIFY2(review->isEnabled(), qPrintable(QString::number(row)));
        }
    }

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

    void exportIsDisabledWithAReasonWhenThereIsNothingOrNoPlainFile_data() {
        QTest::addColumn<QString>("planted");
        QTest::newRow("no report") << "";
        QTest::newRow("empty report") << "empty";
        QTest::newRow("link to a file elsewhere") << "link";
        QTest::newRow("fifo") << "fifo";
    }
    void exportIsDisabledWithAReasonWhenThereIsNothingOrNoPlainFile() {
        QFETCH(QString, planted);
        writeFile("elsewhere.txt", "Private line\n");
        if (planted == "empty") writeFile("songs not found.txt", "");
        if (planted == "link") fs::create_symlink("elsewhere.txt", "songs not found.txt");
        if (planted == "fifo") QCOMPARE(::mkfifo("songs not found.txt", 0600), 0);
        m_window->app().show(Screen::Results);
        QVERIFY(!exportBtn()->isEnabled());
        QCOMPARE(exportBtn()->toolTip(),
                 QStringLiteral("Todavía no hay canciones no encontradas que exportar"));
        click(exportBtn());
        QVERIFY(openDialog() == nullptr);
    }

    void exportOffersThisRunsListAsCsv() {
        using listferry::MissingTrack;
        listferry::SyncResults results;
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
        results.missing[3].tidal_title = "Lejos";
        m_window->app().app_state.results = results;  // no report file: this run searched nothing new
        m_window->app().show(Screen::Results);
        QVERIFY(exportBtn()->isEnabled());
        click(exportBtn());
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = openDialog()) != nullptr);
        QVERIFY(dialog->nameFilters().contains(QStringLiteral("CSV (*.csv)")));

        const fs::path csv = m_window->dir() / "lista.csv";
        Q_EMIT dialog->fileSelected(QString::fromStdString(csv.string()));
        QCOMPARE(readFile(csv),
                 std::string(
                     "playlist,spotify_id,artists,title,album,duration,reason\r\n"
                     "\"Noche, tarde\",sp1,\"Ana, Luis\",\"Dice \"\"hola\"\"\",Álbum,3:07,No encontrada\r\n"
                     "Mix,sp2,Ana,\"'=HYPERLINK(\"\"x\"\")\",,,Omitida por ahora\r\n"
                     "Mix,sp3,Bo,Lejos,,,\"No disponible: Tidal tiene «Lejos», pero no se puede "
                     "escuchar en tu país; no se añadió\"\r\n"
                     "Mix,sp4,Bo,Song,,3:20,Otra versión: se añadió «Song (Live)» (en directo) en "
                     "lugar de la versión de estudio\r\n"));
        QCOMPARE(label("_export_lbl")->text(),
                 QStringLiteral("Lista guardada en %1").arg(QString::fromStdString(csv.string())));

        // The text list is the report file, which this run did not write.
        const fs::path txt = m_window->dir() / "lista.txt";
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
        const QString target = QString::fromStdString((m_window->dir() / "missing" / "x.txt").string());
        Q_EMIT dialog->fileSelected(target);  // a folder that went away meanwhile
        QCOMPARE(label("_export_lbl")->text(),
                 QStringLiteral("No se pudo guardar la lista en %1: la carpeta no existe").arg(target));
        QCOMPARE(toneOf(label("_export_lbl")), QString(tone::RED));
    }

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
        fs::permissions("songs not found.txt", fs::perms(0640), fs::perm_options::replace);
        const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 40);
        fs::last_write_time("songs not found.txt", past);
        const fs::path out = m_window->dir() / "out";
        fs::create_directory(out);
        writeFile(out / "old.txt",
                  "older contents that are longer than the report itself, by far\n" + REPORT);
        m_window->app().show(Screen::Results);

        click(exportBtn());
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = openDialog()) != nullptr);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Guardar lista de canciones no encontradas"));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog->defaultSuffix(), QStringLiteral("txt"));
        QCOMPARE(dialog->nameFilters(),
                 (QStringList{"Archivos de texto (*.txt)", "CSV (*.csv)", "Todos los archivos (*)"}));
        QVERIFY(dialog->isModal());
        QVERIFY(dialog->selectedFiles().value(0).endsWith("canciones_no_encontradas.txt"));

        dialog->setOption(QFileDialog::DontConfirmOverwrite);  // the user has agreed to replace
        dialog->setDirectory(QString::fromStdString(out.string()));
        dialog->selectFile(typed);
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
    void exportOpensInTheExportFolderWhenOneIsSet() {
        QFETCH(QString, folder);
        writeFile("songs not found.txt", REPORT);
        const fs::path here = fs::canonical(m_window->dir());
        const fs::path expected = folder.isEmpty() ? here : here / folder.toStdString();
        if (!folder.isEmpty()) {
            fs::create_directory(expected);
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
        const auto before = fs::directory_iterator(m_window->dir());
        const std::size_t files = static_cast<std::size_t>(std::distance(before, fs::directory_iterator()));
        click(exportBtn());
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = openDialog()) != nullptr);
        dialog->reject();
        QTRY_VERIFY(openDialog() == nullptr);
        QCOMPARE(static_cast<std::size_t>(
                     std::distance(fs::directory_iterator(m_window->dir()), fs::directory_iterator())),
                 files);
        QCOMPARE(m_window->app().currentScreen(), Screen::Results);
    }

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
        QVERIFY_THROWS_EXCEPTION(fs::filesystem_error, copyReport("missing.txt", "c.txt"));
    }

    // A link or FIFO planted under the report's name is not exported: the copy would hand out
    // whatever file the link names, or wait forever on the FIFO.
    void copyReportRefusesALinkOrFifo() {
        writeFile("secret.txt", "not the report\n");
        fs::create_symlink("secret.txt", "linked.txt");
        QVERIFY(::mkfifo("fifo.txt", 0600) == 0);
        for (const char* planted : {"linked.txt", "fifo.txt"}) {
            QVERIFY_THROWS_EXCEPTION(fs::filesystem_error, copyReport(planted, "out.txt"));
            QVERIFY(!fs::exists("out.txt"));
        }
    }

private:
    QLabel* label(const char* name) const { return m_window->find<QLabel>(Screen::Results, name); }
    QTableWidget* table() const { return m_window->find<QTableWidget>(Screen::Results, "_missing_table"); }
    QPushButton* exportBtn() const { return m_window->find<QPushButton>(Screen::Results, "_export_btn"); }
    QPushButton* syncNowBtn() const { return m_window->find<QPushButton>(Screen::Results, "_sync_now_btn"); }

    std::unique_ptr<BrowserRecorder> m_browser;
    std::unique_ptr<WindowFixture> m_window;
};

QTEST_MAIN(TestResultsView)
#include "results_view_test.moc"
