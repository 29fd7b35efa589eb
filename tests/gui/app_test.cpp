// The window: its start, its fixed width, navigation between the screens, posting from workers to
// the GUI thread, the look's tones, and closing while workers are still busy.
#include "gui/app.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gui/look.h"
#include "gui/run_marker.h"
#include "gui_test_support.h"

using namespace listferry::gui;
using namespace listferry::gui::testing;

// Lets a Screen travel inside a QVariant, which the Screen column of navigates_data and its QFETCH
// need. It stands at global scope, before the first use of the type there.
Q_DECLARE_METATYPE(listferry::gui::Screen)

class TestApp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Several tests close their window. Without this, closing the last one would ask the
    // application shared by all the tests to quit.
    void initTestCase() { qApp->setQuitOnLastWindowClosed(false); }
    // Runs before every test and every data row, so each starts with a new fixture. The browser
    // recorder is set up before the window exists and outlives it.
    void init() {
        m_browser = std::make_unique<BrowserRecorder>();
        m_window = std::make_unique<WindowFixture>();
    }
    // Workers may still be inside callbacks that a test put on the fixture's engine, so they are
    // waited for before the fixture goes.
    void cleanup() {
        WAIT_FOR_WORKERS();
        m_window.reset();
        m_browser.reset();
    }

    void startsOnTheConnectionScreenWithItsStateDrawn() {
        m_window->open();
        ListferryApp& app = m_window->app();
        QCOMPARE(app.windowTitle(), QStringLiteral("Listferry Sync"));
        QCOMPARE(app.size(), QSize(780, 720));
        QCOMPARE(app.currentScreen(), Screen::Auth);
        QCOMPARE(m_window->find<QLabel>("_spotify_status")->text(), QStringLiteral("No conectado"));
        QCOMPARE(m_window->find<QLabel>("_tidal_status")->text(), QStringLiteral("No conectado"));
        QVERIFY(!m_window->find<QPushButton>("_continue_btn")->isEnabled());
        QCOMPARE(app.app_state.sync_mode, std::string("all"));
        QCOMPARE(app.app_state.specific_uri, std::string());
        QVERIFY(!app.app_state.results.has_value());
    }

    void opensAt780WideAndCanBeWidenedButNotNarrowed() {
        m_window->open();
        ListferryApp& app = m_window->app();
        QCOMPARE(app.width(), 780);
        // The height changes along with the width so that the test can tell when the resize has
        // been applied: once the height reads 500, the width can be checked at once.
        app.resize(1200, 500);
        QTRY_COMPARE(app.height(), 500);
        QCOMPARE(app.width(), 1200);
        // Asks for 400 by 900. The height is taken as asked while the width stops at 780, which
        // shows that the resize did arrive and that only the narrowing was refused.
        app.resize(400, 900);
        QTRY_COMPARE(app.height(), 900);
        QCOMPARE(app.width(), 780);
    }

    // Every screen fits a short window by scrolling: nothing is squeezed below its smallest size.
    void aShortWindowScrollsItsScreens() {
        m_window->open();
        ListferryApp& app = m_window->app();
        app.resize(780, app.minimumHeight());
        m_window->connectBoth();
        for (const Screen name : {Screen::Auth, Screen::SyncOptions}) {
            app.show(name);
            QWidget* screen = app.frame(name);
            QTRY_VERIFY(screen->isVisible());
            // A widget placed in a QScrollArea is a child of its viewport, so the area is two
            // parents up. When the screen itself is not the scrolled widget, the area is looked
            // for inside it instead.
            auto* scroll = qobject_cast<QScrollArea*>(screen->parentWidget()->parentWidget());
            if (scroll == nullptr) scroll = screen->findChild<QScrollArea*>();
            QVERIFY2(scroll != nullptr, screen->objectName().toLatin1().constData());
            QVERIFY(scroll->widget()->height() >= scroll->widget()->minimumSizeHint().height());
            // A maximum above zero means that the content is taller than the viewport, so there
            // really is something to scroll at this height.
            QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        }
    }

    // Each row names a starting state, the object name of the button to click there and the screen
    // that must be current straight after the click.
    void navigates_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("button");
        QTest::addColumn<Screen>("to");
        QTest::newRow("auth: Continuar") << "auth"
                                         << "_continue_btn" << Screen::SyncOptions;
        QTest::newRow("sync: Volver") << "sync"
                                      << "_back_btn" << Screen::Auth;
        QTest::newRow("sync: Sincronizar") << "sync"
                                           << "_sync_btn" << Screen::Progress;
        QTest::newRow("progress done: Ver resultados") << "progress done"
                                                       << "_results_btn" << Screen::Results;
        QTest::newRow("progress failed: Volver") << "progress failed"
                                                 << "_cancel_btn" << Screen::SyncOptions;
        QTest::newRow("results: Nueva sincronización") << "results"
                                                       << "_new_sync_btn" << Screen::SyncOptions;
        QTest::newRow("results: Volver al inicio") << "results"
                                                   << "_home_btn" << Screen::Auth;
    }
    void navigates() {
        QFETCH(QString, start);
        QFETCH(QString, button);
        QFETCH(Screen, to);
        m_window->open();
        ListferryApp& app = m_window->app();
        // Both sessions are set for every row, since without them the button that leaves the first
        // screen stays disabled.
        m_window->connectBoth();
        if (start == "auth") {
            app.show(Screen::Auth);
        } else if (start == "sync") {
            app.show(Screen::SyncOptions);
        } else if (start == "progress done") {
            app.show(Screen::Progress);
            // The results button becomes enabled only when the run has finished, so this wait lets
            // the worker's posted calls reach the window before the click.
            QTRY_VERIFY(m_window->find<QPushButton>("_results_btn")->isEnabled());
        } else if (start == "progress failed") {
            // The callback is replaced before the progress screen is shown, because showing it
            // starts the run. The exception thrown on the worker must end as a cancel button that
            // reads "Volver".
            m_window->engine().mappings = []() -> std::vector<listferry::PlaylistMapping> {
                throw std::runtime_error("no playlists today");
            };
            app.show(Screen::Progress);
            QTRY_COMPARE(m_window->find<QPushButton>("_cancel_btn")->text(), QStringLiteral("Volver"));
        } else {
            // An empty result is enough to show this screen without a run.
            app.app_state.results = listferry::SyncResults{};
            app.show(Screen::Results);
        }
        auto* target = m_window->find<QPushButton>(button.toLatin1().constData());
        QVERIFY(target->isEnabled());
        click(target);
        QCOMPARE(app.currentScreen(), to);
    }

    void continueNeedsBothSessions() {
        m_window->open();
        ListferryApp& app = m_window->app();
        // Only one of the two sessions is present at first, so the button stays disabled and the
        // click must leave the screen as it is.
        app.app_state.spotify_session = fakeSpotifySession();
        app.show(Screen::Auth);
        auto* next = m_window->find<QPushButton>("_continue_btn");
        QVERIFY(!next->isEnabled());
        click(next);
        QCOMPARE(app.currentScreen(), Screen::Auth);
        app.app_state.tidal_session = fakeTidalSession();
        app.show(Screen::Auth);  // every showing redraws from app_state
        QVERIFY(next->isEnabled());
    }

    void postedCallsRunInPostingOrderAfterTheCurrentHandler() {
        m_window->open();
        const GuiPoster poster = m_window->app().poster();
        std::vector<int> seen;  // GUI thread only: written by the posted calls
        // The worker posts 5000 numbered calls and is joined before the event loop turns again, so
        // all of them are queued by then. QTRY_COMPARE then runs the loop until they have arrived,
        // and the index check proves that none was lost, repeated or overtaken.
        std::thread worker([poster, &seen] {
            for (int i = 0; i < 5000; ++i) poster.post([&seen, i] { seen.push_back(i); });
        });
        worker.join();
        QTRY_COMPARE(seen.size(), std::size_t{5000});
        for (int i = 0; i < 5000; ++i) QCOMPARE(seen[static_cast<std::size_t>(i)], i);

        bool ran = false;
        // This call is posted from the GUI thread itself. It must be queued all the same, so that
        // a handler never finds its own state changed halfway through.
        poster.post([&ran] { ran = true; });
        QVERIFY(!ran);  // never inside the handler that posts
        QTRY_VERIFY(ran);
    }

    void callsPostedAfterCloseDoNothing() {
        m_window->open();
        ListferryApp& app = m_window->app();
        const GuiPoster poster = app.poster();
        bool beforeClose = false;
        bool afterClose = false;
        poster.post([&beforeClose] { beforeClose = true; });  // queued, not yet run
        app.close();
        // The second call is posted from another thread once the window has closed. Joining the
        // thread at once fixes the order: one call queued before the close, one posted after it,
        // then the sentinel.
        std::thread([poster, &afterClose] { poster.post([&afterClose] { afterClose = true; }); }).join();
        bool sentinel = false;
        // The sentinel goes straight to qApp and not through the poster, so closing the window
        // cannot drop it. Queued calls on one thread run in posting order, so once it has run,
        // both earlier calls have had their turn and a flag still false means that its call was
        // dropped.
        QMetaObject::invokeMethod(
            qApp, [&sentinel] { sentinel = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(sentinel);
        QVERIFY(!beforeClose);
        QVERIFY(!afterClose);
    }

    void tonesGiveTheirColours_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("tone");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("label green") << "label" << tone::GREEN << QColor("#1DB954");
        QTest::newRow("label red") << "label" << tone::RED << QColor("#E53935");
        QTest::newRow("label grey text") << "label" << tone::GREY_TEXT << QColor("#AAAAAA");
        QTest::newRow("label gray") << "label" << tone::GRAY << QColor("#BEBEBE");
        QTest::newRow("label orange") << "label" << tone::ORANGE << QColor("#FFA500");
        QTest::newRow("label link") << "label" << tone::LINK << QColor("#5B9CF6");
        QTest::newRow("button primary") << "button" << button_tone::PRIMARY << QColor("#1DB954");
        QTest::newRow("button grey") << "button" << button_tone::GREY << QColor("#555555");
        QTest::newRow("button connect") << "button" << button_tone::CONNECT << QColor("#1f6aa5");
        QTest::newRow("button cancel") << "button" << button_tone::CANCEL << QColor("#E53935");
        QTest::newRow("button secondary") << "button" << button_tone::SECONDARY << QColor("#4D4D4D");
        // An empty tone means that setTone is not called, so this row checks the face of a button
        // that was given no tone.
        QTest::newRow("button theme") << "button" << QString() << QColor("#2FA572");
    }
    void tonesGiveTheirColours() {
        QFETCH(QString, kind);
        QFETCH(QString, tone);
        QFETCH(QColor, colour);
        m_window->open();
        QWidget* host = m_window->app().centralWidget();
        if (kind == "label") {
            auto* label = new QLabel(QStringLiteral("texto"), host);
            setTone(label, tone.toLatin1().constData());
            // The style sheet reaches a widget only when it is polished, which normally happens at
            // its first showing. The label is never shown, so it is polished here before its
            // palette is read.
            label->ensurePolished();
            QCOMPARE(label->palette().color(label->foregroundRole()), colour);
        } else {
            auto* button = new QPushButton(QStringLiteral("botón"), host);
            button->setFixedSize(120, 28);
            if (!tone.isEmpty()) setTone(button, tone.toLatin1().constData());
            // A button's face is painted by the style and need not match its palette, so the
            // colour is read from a rendered picture. With the size fixed at 120 by 28, the point
            // (10, 14) lies halfway down, near the left edge.
            const QImage image = button->grab().toImage();
            QCOMPARE(image.pixelColor(10, 14), colour);  // on the face, clear of the text and corners
        }
    }

    // Runs in a separate program because the close being tested ends the whole process, which
    // would take the test run with it. The probe tells what happened through its standard error,
    // and the checks read that text.
    void closingDuringARunAsksThenEndsTheProcessWithoutWaitingForAConnection() {
        QProcess probe;
        probe.setProgram(QStringLiteral(CLOSE_PROBE_PATH));
        probe.setWorkingDirectory(QString::fromStdString(m_window->dir().string()));
        QElapsedTimer clock;
        clock.start();
        probe.start();
        QVERIFY(probe.waitForFinished(20000));
        const QString errors = QString::fromUtf8(probe.readAllStandardError());
        // The probe must leave by itself with code 0; a crash would show here as another exit
        // status.
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QVERIFY2(errors.contains("asked before closing"), qPrintable(errors));
        QVERIFY2(errors.contains("run ended"), qPrintable(errors));
        QVERIFY2(errors.contains(QRegularExpression("closing with [12] live workers")), qPrintable(errors));
        // This line would mean that a blocked worker got to continue, so that the exit had waited
        // for it.
        QVERIFY2(!errors.contains("worker resumed"), qPrintable(errors));
        qInfo("probe: started, blocked two workers, closed and ended in %lld ms", clock.elapsed());
    }

    void closingMidRunAsksStopsAtTheSafePointAndTheNextStartSaysSo() {
        m_window->open();
        m_window->connectBoth();
        FakeEngine& engine = m_window->engine();
        // Holds the worker inside the first playlist until the test opens it, so every close below
        // meets a run that is certainly under way.
        Gate underWay;
        engine.mappings = [] { return mappingsNamed({"Mix", "Rock"}); };
        // Stands in for a run over Mix and Rock. It reports Mix, blocks at the gate, then passes
        // the list from the second entry on, with the stop token, to the helper. A stop requested
        // meanwhile leaves Rock unreached, while Mix, already being written, is put at the front
        // of the successes.
        engine.sync_playlists = [&engine, &underWay](const std::vector<listferry::PlaylistMapping>& playlists,
                                                     const listferry::sync::ProgressCallback& progress) {
            progress(0, 2, "Sincronizando: Mix");
            underWay.wait();  // a playlist's writes are under way
            listferry::sync::BatchResult result =
                reportLikeTheDriver({playlists.begin() + 1, playlists.end()}, {}, engine.runControls().stop);
            result.successful.insert(result.successful.begin(), "Mix");
            return result;
        };
        ListferryApp& app = m_window->app();
        app.show(Screen::Progress);
        // One waiter means that the worker has arrived at the gate; closing earlier could meet a
        // run that has not yet begun to write.
        QTRY_COMPARE(underWay.waiting(), 1);
        // The marker file is there while the run goes on; a later start can tell from it that the
        // run did not end.
        QVERIFY(std::filesystem::exists(m_window->dir() / RUN_MARKER_FILE));

        // Keep going: nothing changes.
        app.close();
        QTRY_VERIFY(button("keep_syncing") != nullptr && button("keep_syncing")->isVisible());
        click(button("keep_syncing"));
        QTRY_VERIFY(button("keep_syncing") == nullptr);
        QVERIFY(app.isVisible());
        QVERIFY(!engine.runControls().stop.stop_requested());

        // Stop: the run ends at its safe point, then the window closes.
        app.close();
        QTRY_VERIFY(button("stop_and_close") != nullptr && button("stop_and_close")->isVisible());
        click(button("stop_and_close"));
        // The stop is requested by the click itself, while the worker is still blocked at the gate
        // and cannot have seen it yet.
        QVERIFY(engine.runControls().stop.stop_requested());
        QVERIFY(app.isVisible());  // the playlist under way is finished first
        QVERIFY(m_window->find<QLabel>(Screen::Progress, "_status_lbl")->text().startsWith("Deteniendo…"));
        // A second close asks whether to quit at once; waiting keeps the window.
        app.close();
        QTRY_VERIFY(button("keep_waiting") != nullptr && button("keep_waiting")->isVisible());
        click(button("keep_waiting"));
        QTRY_VERIFY(button("keep_waiting") == nullptr);
        QVERIFY(app.isVisible());
        // Lets the worker finish Mix and notice the stop. The window must then close without
        // another click.
        underWay.open();
        QTRY_VERIFY(!app.isVisible());
        QCOMPARE(app.app_state.results->not_reached, std::vector<std::string>{"Rock"});

        // The next start says that the last run did not end; a run that ends complete clears that.
        const std::optional<QString> notice = interruptedRunNotice();
        QVERIFY(notice.has_value());
        QVERIFY2(notice->contains("todas tus playlists") && notice->contains("Sincroniza de nuevo"),
                 qPrintable(*notice));
        // The worker of the first run uses the gate and the engine, so it has to be finished
        // before the window is opened anew.
        WAIT_FOR_WORKERS();
        m_window->open();
        m_window->connectBoth();
        // This run has no gate and no stop token, so it goes through every playlist. Only such a
        // complete run may clear the notice, which the last check confirms.
        m_window->engine().sync_playlists = [](const std::vector<listferry::PlaylistMapping>& playlists,
                                               const listferry::sync::ProgressCallback& progress) {
            return reportLikeTheDriver(playlists, progress);
        };
        m_window->app().show(Screen::Progress);
        QTRY_VERIFY(m_window->app().app_state.results.has_value());
        QVERIFY(!interruptedRunNotice().has_value());
    }

    // While a stop waits for a write that hangs, a second close can quit at once.
    void aSecondCloseWhileStoppingCanQuitAtOnce() {
        m_window->open();
        m_window->connectBoth();
        FakeEngine& engine = m_window->engine();
        Gate underWay;
        engine.mappings = [] { return mappingsNamed({"Mix"}); };
        engine.sync_playlists = [&underWay](const std::vector<listferry::PlaylistMapping>& playlists,
                                            const listferry::sync::ProgressCallback& progress) {
            progress(0, 1, "Sincronizando: Mix");
            underWay.wait();
            return reportLikeTheDriver(playlists, progress);
        };
        ListferryApp& app = m_window->app();
        app.show(Screen::Progress);
        QTRY_COMPARE(underWay.waiting(), 1);
        app.close();
        QTRY_VERIFY(button("stop_and_close") != nullptr && button("stop_and_close")->isVisible());
        click(button("stop_and_close"));
        // The worker is still held at the gate, so this close arrives while the stop is pending
        // and brings up the question with the button to quit at once.
        app.close();
        QTRY_VERIFY(button("quit_now") != nullptr && button("quit_now")->isVisible());
        click(button("quit_now"));
        QTRY_VERIFY(!app.isVisible());
        underWay.open();  // the worker ends on its own; what it posts is dropped
        // The worker holds a reference to the local gate, so it must be done before this function
        // returns; the wait in cleanup would come too late.
        WAIT_FOR_WORKERS();
    }

    // The modes are octal. Others may read the folder with 0755 but not change it, so no warning
    // is due. The sticky bit in 01777 only limits deleting and renaming, and anyone can still add
    // files, so it warns like 0777.
    void warnsInSpanishWhenOthersCanChangeTheFolder_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("says");  // empty: no warning
        QTest::newRow("private") << 0700 << QString();
        QTest::newRow("readable by all") << 0755 << QString();
        QTest::newRow("writable by all")
            << 0777 << QStringLiteral("(cualquier usuario puede escribir en ella)");
        QTest::newRow("sticky, writable by all")
            << 01777 << QStringLiteral("(cualquier usuario puede escribir en ella)");
    }
    void warnsInSpanishWhenOthersCanChangeTheFolder() {
        QFETCH(int, mode);
        QFETCH(QString, says);
        const std::filesystem::path folder = m_window->dir();
        std::filesystem::permissions(folder, std::filesystem::perms(mode),
                                     std::filesystem::perm_options::replace);
        const std::optional<QString> warning = sharedFolderWarning(folder);
        // Made private again before the first check, because a failing check returns from the
        // function at once and would leave the folder open to others.
        std::filesystem::permissions(folder, std::filesystem::perms(0700),
                                     std::filesystem::perm_options::replace);
        QCOMPARE(warning.has_value(), !says.isEmpty());
        // The rows that expect no warning end here; the rest also look at the text and at the box
        // that shows it.
        if (!warning) return;
        QVERIFY2(
            warning->startsWith(QStringLiteral("Otros usuarios pueden modificar la carpeta de trabajo «%1» ")
                                    .arg(QString::fromStdString(folder.string()))),
            qPrintable(*warning));
        QVERIFY2(warning->contains(says), qPrintable(*warning));

        m_window->open();
        m_window->app().showStartWarning(*warning);
        auto* box = m_window->app().findChild<QMessageBox*>(QStringLiteral("start_warning"));
        QVERIFY(box != nullptr);
        QTRY_VERIFY(box->isVisible());
        QCOMPARE(box->text(), *warning);
        QCOMPARE(box->icon(), QMessageBox::Warning);
        box->button(QMessageBox::Ok)->click();
        // The box must be deleted after OK and not just hidden, so the search by name has to come
        // back empty.
        QTRY_VERIFY(m_window->app().findChild<QMessageBox*>(QStringLiteral("start_warning")) == nullptr);
    }

    // The notice of a run that did not end opens over the window, wherever the window is placed
    // after it was asked for, and not in a corner of the screen.
    void aStartNoticeOpensOverTheWindow() {
        m_window->open();
        ListferryApp& app = m_window->app();
        // The notice is asked for while the window is hidden. The rounds of event handling give a
        // box that opens too early the chance to do so, at the old position, before the window
        // moves to (300, 200) and is shown.
        app.hide();
        app.showStartNotice(QStringLiteral("La última sincronización no llegó a terminar."));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        app.move(300, 200);
        app.show();
        QMessageBox* box = nullptr;
        // The lookup is inside the condition because QTRY_VERIFY evaluates it again on each try;
        // the box may not exist yet on the first one.
        QTRY_VERIFY((box = app.findChild<QMessageBox*>(QStringLiteral("start_notice"))) != nullptr &&
                    box->isVisible());
        // Compares the centres of the two frames. The distances across and down are added up and
        // may reach 4 pixels for rounding: an offset of (2, 1) gives 3 and passes, (3, 2) gives 5
        // and fails.
        const QPoint off = box->frameGeometry().center() - app.frameGeometry().center();
        QVERIFY2(off.manhattanLength() <= 4, qPrintable(QStringLiteral("%1, %2").arg(off.x()).arg(off.y())));
        box->button(QMessageBox::Ok)->click();
    }

    void windowIsUpQuickly() {
        QElapsedTimer clock;
        clock.start();
        m_window->open();
        const qint64 elapsed = clock.elapsed();
        // A figure, not a gate: timings depend on the machine's load (the goal is 0.5 s).
        qInfo("window built and exposed in %lld ms", elapsed);
        QVERIFY(m_window->app().isVisible());
    }

private:
    // Searches every top-level widget, since a dialog is a window of its own. Null means that no
    // such button exists now, which the tests use both to wait for a question and to see that it
    // has gone. The pointer is looked up afresh each time because an answered dialog may have been
    // deleted.
    static QPushButton* button(const char* name) {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* found = top->findChild<QPushButton*>(QString::fromLatin1(name))) return found;
        return nullptr;
    }

    // Declared before the window so that, as in cleanup, the recorder is destroyed after it.
    std::unique_ptr<BrowserRecorder> m_browser;
    std::unique_ptr<WindowFixture> m_window;
};

// Supplies main with the application object that the widgets need. The class is defined in a
// source file, so the moc output for its slots is included below it.
QTEST_MAIN(TestApp)
#include "app_test.moc"
