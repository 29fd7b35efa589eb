// The window's command line, through the real program: --help and --version answer without a
// display, a wrong argument ends with 2, --data-dir makes the window work in a private folder, a
// folder others can change is warned about, and a folder that cannot be used is refused before the
// engine starts.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "fakes/temp_dir.h"

namespace fs = std::filesystem;
using listferry::testing::TempDir;

namespace {

// Turns a filesystem path into the QString that QProcess and the text comparisons take.
QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

// The window program in `dir`, with no display unless `platform` names one.
void start(QProcess& window, const fs::path& dir, const QStringList& args, const QString& platform = {}) {
    // The child inherits the whole environment except the variables that could give it a display.
    // Without the removal, a test started from a desktop session would find one, and the rows that
    // need none would prove nothing.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    if (!platform.isEmpty()) env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    // Keeps a bare --data-dir inside the test's folder instead of the real user's data. The path
    // is canonical because the printed folders are compared with canonical paths.
    env.insert(QStringLiteral("XDG_DATA_HOME"), text(fs::canonical(dir) / "xdg"));
    window.setProcessEnvironment(env);
    // Relative arguments such as "later" or "mine/sync" resolve against this folder, which is also
    // the data folder when no option is given.
    window.setWorkingDirectory(text(dir));
    window.start(QStringLiteral(WINDOW_PATH), args);
    // A failed QVERIFY returns from this helper only; the calling test still goes on to its own
    // checks.
    QVERIFY(window.waitForStarted());
}

}  // namespace

// Qt Test calls each slot ending in _data first, then runs the slot of the same name once per row.
// Each run has its own folder and process, so rows don't depend on each other.
class TestCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersWithoutADisplay_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("out");  // each appears on standard output; "@" stands for the folder
        // Left null in the rows that succeed; every text contains a null string, so those rows ask
        // nothing of standard error.
        QTest::addColumn<QString>("err");      // appears on standard error
        QTest::newRow("version") << QStringList{"--version"} << 0
                                 << QStringList{QStringLiteral("listferry " EXPECTED_VERSION "\n")}
                                 << QString();
        QTest::newRow("help") << QStringList{"--help"} << 0
                              << QStringList{"--data-dir[=CARPETA]", "--version",
                                             "Carpeta de datos: @ (la carpeta de trabajo)\n"}
                              << QString();
        // The word after --data-dir is taken as its value, and the relative "later" must be
        // printed as a full path.
        QTest::newRow("help with a data folder")
            << QStringList{"--data-dir", "later", "--help"} << 0
            << QStringList{"Carpeta de datos: @/later (--data-dir)\n"} << QString();
        // With no word after it, --data-dir means listferry-sync below XDG_DATA_HOME, which
        // start() points at "xdg".
        QTest::newRow("help with the user's data folder")
            << QStringList{"--help", "--data-dir"} << 0
            << QStringList{"Carpeta de datos: @/xdg/listferry-sync (--data-dir)\n"} << QString();
        QTest::newRow("unknown argument") << QStringList{"--bogus"} << 2 << QStringList{}
                                          << QStringLiteral("argumento desconocido '--bogus'");
        // An equals sign with nothing behind it is an error, unlike the bare option, which picks
        // the user's folder.
        QTest::newRow("empty folder") << QStringList{"--data-dir="} << 2 << QStringList{}
                                      << QStringLiteral("--data-dir= needs a folder");
    }
    void answersWithoutADisplay() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QStringList, out);
        QFETCH(QString, err);
        TempDir dir;
        QProcess window;
        start(window, dir.path(), args);
        QVERIFY(window.waitForFinished(30000));
        // Checked first because the exit code means nothing after a crash.
        QCOMPARE(window.exitStatus(), QProcess::NormalExit);
        QCOMPARE(window.exitCode(), status);
        const QString printed = QString::fromUtf8(window.readAllStandardOutput());
        for (QString expected : out) {
            // For example, "@/later" becomes the canonical test folder followed by "/later".
            expected.replace(QStringLiteral("@"), text(fs::canonical(dir.path())));
            QVERIFY2(printed.contains(expected), qPrintable(printed));
        }
        QVERIFY2(QString::fromUtf8(window.readAllStandardError()).contains(err), qPrintable(err));
        QVERIFY(!fs::exists(dir.path() / "later") &&
                !fs::exists(dir.path() / "xdg"));  // help creates nothing
    }

    void dataDirIsCreatedPrivateAndTheWindowWorksThere_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("folder");  // below the test's folder
        QTest::newRow("the user's data folder") << QStringList{"--data-dir"} << "xdg/listferry-sync";
        QTest::newRow("a folder given") << QStringList{"--data-dir", "mine/sync"} << "mine/sync";
        QTest::newRow("a folder given with =") << QStringList{"--data-dir=mine/sync"} << "mine/sync";
    }
    void dataDirIsCreatedPrivateAndTheWindowWorksThere() {
        QFETCH(QStringList, args);
        QFETCH(QString, folder);
        // Declared before the process and so destroyed after it: if a check fails early, QProcess
        // ends the child while the folder object still exists.
        TempDir dir;
        const fs::path data = dir.path() / folder.toStdString();
        QProcess window;
        start(window, dir.path(), args, QStringLiteral("offscreen"));
        // The window doesn't exit by itself, so the database file appearing in the folder is the
        // sign that startup got that far.
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(data / ".cache.db"), 30000);
        QCOMPARE(window.state(), QProcess::Running);  // the window is up
        window.kill();
        window.waitForFinished();
        // Climbs from the data folder to the test's own, which is left out: for "mine/sync" it
        // checks "sync", then "mine". Each must be exactly 0700, so intermediate folders have to
        // be private too. The loop ends because `data` was built by appending to dir.path().
        for (fs::path part = data; part != dir.path(); part = part.parent_path())
            QCOMPARE(fs::status(part).permissions(), fs::perms::owner_all);
        // The working folder is the default, so a database here would mean the option was ignored.
        QVERIFY(!fs::exists(dir.path() / ".cache.db"));
    }

    void aFolderOthersCanChangeIsWarnedAboutOnce() {
        TempDir dir;
        const fs::path data = dir.path() / "shared";
        fs::create_directory(data);
        // Set explicitly because the umask would normally strip write permission from a newly
        // created folder.
        fs::permissions(data, fs::perms(0777), fs::perm_options::replace);
        QProcess window;
        start(window, dir.path(), {QStringLiteral("--data-dir"), QStringLiteral("shared")},
              QStringLiteral("offscreen"));
        // The warning doesn't stop the program: it still puts its database in the shared folder.
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(data / ".cache.db"), 30000);
        // The warning box stays open; the same line goes to standard error once.
        const QString says =
            QStringLiteral("listferry: warning: other users can change the working folder ") +
            text(fs::canonical(data)) + QStringLiteral(" (every user can write in it)");
        // Each read empties the process's buffer, and the macro evaluates its condition
        // repeatedly, so the pieces are gathered here. A message split between two reads is still
        // found.
        QString err;
        QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(window.readAllStandardError())).contains(says),
                                 30000);
        QCOMPARE(window.state(), QProcess::Running);
        window.kill();
        window.waitForFinished();
        // Collects what was written after the match, so that a repeated warning is counted as
        // well.
        err += QString::fromUtf8(window.readAllStandardError());
        QCOMPARE(err.count(QStringLiteral("warning:")), 1);
    }

    void anUnusableDataDirIsRefused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("says");
        QTest::newRow("a file") << QStringList{"--data-dir", "file"} << "it is not a folder";
        // The parent is a regular file, so no folder can be made below it.
        QTest::newRow("below a file") << QStringList{"--data-dir=file/sub"} << "cannot create";
    }
    void anUnusableDataDirIsRefused() {
        QFETCH(QStringList, args);
        QFETCH(QString, says);
        TempDir dir;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the window starts.
        std::ofstream(dir.path() / "file") << "x";
        QProcess window;
        start(window, dir.path(), args, QStringLiteral("offscreen"));
        // The message also goes to a message box, which stays open until it is closed.
        QString err;
        QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(window.readAllStandardError())).contains(says),
                                 30000);
        QVERIFY2(err.contains(QStringLiteral("cannot use the data folder")), qPrintable(err));
        window.kill();
        window.waitForFinished();
        // A refused folder must not make the program fall back to the working folder.
        QVERIFY(!fs::exists(dir.path() / ".cache.db"));
    }
};

// Creates a QCoreApplication, enough for QProcess and the timed waits, so the test itself needs no
// display either.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "command_line_test.moc"
