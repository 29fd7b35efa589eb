// The results screen: the counts, the summary and the not-found box read from the report file,
// and the export of the report through the save dialog.
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <memory>

#include "gui/app.h"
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

QFileDialog* openDialog() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog != nullptr && dialog->isVisible())
            return dialog;
    return nullptr;
}

}  // namespace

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

    void showsCountsSummaryAndReport_data() {
        QTest::addColumn<bool>("hasResults");
        QTest::addColumn<QStringList>("successful");
        QTest::addColumn<QStringList>("failed");
        QTest::addColumn<QByteArray>("report");  // null: no report file
        QTest::addColumn<QString>("notFound");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("summary");
        const QString none = "0 playlists procesadas   ·   0 correctas   ·   0 con errores";
        QTest::newRow("no results, no report")
            << false << QStringList{} << QStringList{} << QByteArray() << "0" << ALL_FOUND << none;
        QTest::newRow("empty report")
            << true << QStringList{} << QStringList{} << QByteArray("") << "0" << ALL_FOUND << none;
        QTest::newRow("two blocks, three tracks")
            << true << QStringList{"Mix", "Rock"} << QStringList{"Jazz"} << QByteArray::fromStdString(REPORT)
            << "3" << QString::fromStdString(REPORT)
            << "3 playlists procesadas   ·   2 correctas   ·   1 con errores";
        const std::string headers = RULE + "\nPlaylist: Mix\n" + RULE + "\n";
        QTest::newRow("headers only, all found")
            << true << QStringList{"Mix"} << QStringList{} << QByteArray::fromStdString(headers) << "0"
            << QString::fromStdString(headers)
            << "1 playlists procesadas   ·   1 correctas   ·   0 con errores";
        QTest::newRow("favorites") << true << QStringList{"Favoritos"} << QStringList{} << QByteArray() << "0"
                                   << ALL_FOUND
                                   << "1 playlists procesadas   ·   1 correctas   ·   0 con errores";
        QTest::newRow("windows and old mac line ends")
            << true << QStringList{} << QStringList{}
            << QByteArray("Playlist: A\r\nTrack 1\r\nTrack 2\rTrack 3") << "3"
            << "Playlist: A\nTrack 1\nTrack 2\nTrack 3" << none;
        QTest::newRow("blank lines are not tracks")
            << true << QStringList{} << QStringList{} << QByteArray("\n   \n\t\nTrack\n") << "1"
            << "\n   \n\t\nTrack\n"
            << none;
        QTest::newRow("colour codes and accents")
            << true << QStringList{} << QStringList{} << QByteArray("\x1b[91mCanción – Año\x1b[0m\n") << "1"
            << "\x1b[91mCanción – Año\x1b[0m\n"
            << none;
        QTest::newRow("not UTF-8") << true << QStringList{} << QStringList{} << QByteArray("Track \xff\xfe\n")
                                   << "0"
                                   << "El informe «songs not found.txt» no es texto UTF-8 válido." << none;
    }
    void showsCountsSummaryAndReport() {
        QFETCH(bool, hasResults);
        QFETCH(QStringList, successful);
        QFETCH(QStringList, failed);
        QFETCH(QByteArray, report);
        QFETCH(QString, notFound);
        QFETCH(QString, box);
        QFETCH(QString, summary);
        if (!report.isNull()) writeFile("songs not found.txt", report.toStdString());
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
        QCOMPARE(nfBox()->toPlainText(), box);
        QCOMPARE(label("_summary_lbl")->text(), summary);
        QVERIFY(nfBox()->isReadOnly());
    }

    void anUnreadableReportSaysSo() {
        if (geteuid() == 0) QSKIP("root reads every file");
        writeFile("songs not found.txt", "Track\n");
        fs::permissions("songs not found.txt", fs::perms::none);
        m_window->app().show(Screen::Results);
        QCOMPARE(label("_nf_card")->text(), QStringLiteral("0"));
        QCOMPARE(nfBox()->toPlainText(), QStringLiteral("No se pudo leer el informe «songs not found.txt»."));
    }

    void aPlantedOrOversizedReportIsNotShown_data() {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("box");
        const QString notAFile =
            QStringLiteral("El informe «songs not found.txt» no es un archivo normal y no se muestra.");
        QTest::newRow("link to a file elsewhere") << "link" << notAFile;
        QTest::newRow("link to /dev/zero") << "zero" << notAFile;
        QTest::newRow("fifo") << "fifo" << notAFile;
        QTest::newRow("over 16 MiB")
            << "large"
            << QStringLiteral(
                   "El informe «songs not found.txt» es demasiado grande para mostrarlo aquí "
                   "(más de 16 MiB); puede exportarlo.");
    }
    void aPlantedOrOversizedReportIsNotShown() {
        QFETCH(QString, planted);
        QFETCH(QString, box);
        writeFile("elsewhere.txt", "Private line\n");
        if (planted == "link") fs::create_symlink("elsewhere.txt", "songs not found.txt");
        if (planted == "zero") fs::create_symlink("/dev/zero", "songs not found.txt");
        if (planted == "fifo") QCOMPARE(::mkfifo("songs not found.txt", 0600), 0);
        if (planted == "large") writeFile("songs not found.txt", std::string(16 * 1024 * 1024 + 1, 'x'));
        m_window->app().show(Screen::Results);
        QCOMPARE(nfBox()->toPlainText(), box);
        QCOMPARE(label("_nf_card")->text(), QStringLiteral("0"));
        QCOMPARE(readFile("elsewhere.txt"), std::string("Private line\n"));
    }

    void everyShowingReadsTheReportAgain() {
        m_window->app().app_state.results =
            listferry::SyncResults{{"Mix"}, {}, "songs not found.txt", {}, false};
        writeFile("songs not found.txt", "Track 1\n");
        m_window->app().show(Screen::Results);
        const QString first = nfBox()->toPlainText();
        m_window->app().show(Screen::Results);
        QCOMPARE(nfBox()->toPlainText(), first);
        QCOMPARE(label("_nf_card")->text(), QStringLiteral("1"));
        writeFile("songs not found.txt", "Track 1\nTrack 2\n");  // a later run appended
        m_window->app().show(Screen::Results);
        QCOMPARE(label("_nf_card")->text(), QStringLiteral("2"));
        QCOMPARE(nfBox()->toPlainText(), QStringLiteral("Track 1\nTrack 2\n"));
    }

    void exportWithoutAReportDoesNothing() {
        m_window->app().show(Screen::Results);
        click(exportBtn());
        QVERIFY(openDialog() == nullptr);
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
        QCOMPARE(dialog->nameFilters(), (QStringList{"Text files (*.txt)", "All files (*.*)"}));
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
    QPlainTextEdit* nfBox() const { return m_window->find<QPlainTextEdit>(Screen::Results, "_nf_box"); }
    QPushButton* exportBtn() const { return m_window->find<QPushButton>(Screen::Results, "_export_btn"); }

    std::unique_ptr<BrowserRecorder> m_browser;
    std::unique_ptr<WindowFixture> m_window;
};

QTEST_MAIN(TestResultsView)
#include "results_view_test.moc"
