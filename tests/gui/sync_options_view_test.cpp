// The sync options screen: the three modes, the link entry that only the specific mode enables,
// the validation of "Sincronizar" and what it stores in app_state.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <memory>

#include "engine/accounts/credentials.h"
#include "gui/app.h"
#include "gui/views/playlist_chooser.h"
#include "gui_test_support.h"

using namespace listferry::gui;
using namespace listferry::gui::testing;

// Drives the options screen as a user would, by clicks and keys, and checks three places: the
// texts on screen, the choice in app_state and what the fake engine was asked to do. Qt Test calls
// each private slot as a test, once per row where a slot with the same name plus _data exists, and
// wraps each in init() and cleanup(), so every one starts from a fresh window with both services
// connected. Runs and schedule changes finish on workers, so their effects are awaited with the
// QTRY macros, while checks made on the spot use QVERIFY or QCOMPARE.
class TestSyncOptionsView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before the first test. Windows are closed between tests, and closing the last one
    // would otherwise tell the application to quit.
    void initTestCase() { qApp->setQuitOnLastWindowClosed(false); }
    // Runs before each test and each data row. The browser recorder is created first, so it is in
    // place before the window can open any link.
    void init() {
        m_browser = std::make_unique<BrowserRecorder>();
        m_window = std::make_unique<WindowFixture>();
        m_window->open();
        m_window->connectBoth();
        m_window->app().show(Screen::SyncOptions);
    }
    // Also runs after a failed test, whose macros return early from the slot. That is why the wait
    // for workers belongs here: they may still be using the engine that goes away with the window.
    void cleanup() {
        WAIT_FOR_WORKERS();
        // Torn down in the reverse order of init(), so the recorder outlives the window.
        m_window.reset();
        m_browser.reset();
    }

    void startsWithAllPlaylistsAndTheEntryDisabled() {
        QVERIFY(radio("_radio_all")->isChecked());
        QCOMPARE(radio("_radio_all")->text(), QStringLiteral("Todas mis playlists"));
        QCOMPARE(radio("_radio_specific")->text(), QStringLiteral("Una playlist específica"));
        QCOMPARE(radio("_radio_fav")->text(), QStringLiteral("Solo mis favoritos"));
        QVERIFY(!entry()->isEnabled());
        QCOMPARE(entry()->text(), QString());
        // Only the start and the end of the hint are fixed here, so the wording between them can
        // change without breaking the test.
        QVERIFY(entry()->placeholderText().startsWith("https://"));
        QVERIFY(entry()->placeholderText().endsWith("/playlist/..."));
        QCOMPARE(error()->text(), QString());
    }

    void onlyTheSpecificModeEnablesTheEntryWhichKeepsItsText() {
        click(radio("_radio_specific"));
        QVERIFY(entry()->isEnabled());
        QTest::keyClicks(entry(), "spotify:playlist:abc");
        click(radio("_radio_fav"));
        QVERIFY(!entry()->isEnabled());
        // Leaving the mode disables the entry without clearing it, so a user who comes back finds
        // the link still there.
        QCOMPARE(entry()->text(), QStringLiteral("spotify:playlist:abc"));
        click(radio("_radio_specific"));
        QVERIFY(entry()->isEnabled());
        click(radio("_radio_all"));
        QVERIFY(!entry()->isEnabled());
    }

    void syncStoresTheChoiceOrRefusesABadLink_data() {
        // The names and types must match the QFETCH lines of the test below, which finds the
        // columns by name at run time.
        QTest::addColumn<QString>("mode");     // radio to choose
        QTest::addColumn<QString>("typed");    // typed while the specific mode is on
        QTest::addColumn<QString>("refusal");  // empty: accepted
        QTest::addColumn<QString>("storedMode");
        QTest::addColumn<QString>("storedUri");
        // These are the beginnings of the messages, not their whole text: the test compares them
        // with startsWith().
        const QString missing = QStringLiteral("Introduce la URL o URI de la playlist.");
        const QString notALink = QStringLiteral("Eso no es un enlace de playlist de Spotify.");
        const QString id = QStringLiteral("3cEYpjA9oz9GiPac4AsH4n");
        QTest::newRow("all") << "_radio_all"
                             << ""
                             << ""
                             << "all"
                             << "";
        QTest::newRow("favorites") << "_radio_fav"
                                   << ""
                                   << ""
                                   << "favorites"
                                   << "";
        // The blanks at both ends are cut off, but the rest is stored as typed, including the
        // "?si=x1" query.
        QTest::newRow("specific, link with spaces")
            << "_radio_specific"
            << "  https://open.spotify.com/playlist/" + id + "?si=x1  "
            << ""
            << "specific"
            << "https://open.spotify.com/playlist/" + id + "?si=x1";
        QTest::newRow("specific, URI") << "_radio_specific"
                                       << "spotify:playlist:" + id << ""
                                       << "specific"
                                       << "spotify:playlist:" + id;
        QTest::newRow("specific, bare id") << "_radio_specific" << id << ""
                                           << "specific" << id;
        // A refusal must store nothing: the mode stays "all" and the link stays empty, the values
        // of a fresh window, although the specific mode was chosen on screen.
        QTest::newRow("specific, no link") << "_radio_specific"
                                           << "" << missing << "all"
                                           << "";
        // Three blanks get the same message as an empty entry, so the text is trimmed before it is
        // judged.
        QTest::newRow("specific, blanks only") << "_radio_specific"
                                               << "   " << missing << "all"
                                               << "";
        QTest::newRow("specific, a track link") << "_radio_specific"
                                                << "https://open.spotify.com/track/" + id << notALink << "all"
                                                << "";
        // The path looks like a playlist link and the id is complete, so this row fails on the
        // host alone.
        QTest::newRow("specific, another site") << "_radio_specific"
                                                << "https://example.com/playlist/" + id << notALink << "all"
                                                << "";
        // Twelve characters in place of the 22 of a full id: the right prefix is not enough, the
        // id's form is checked too.
        QTest::newRow("specific, an id cut short") << "_radio_specific"
                                                   << "spotify:playlist:3cEYpjA9oz9G" << notALink << "all"
                                                   << "";
        // The other modes do not judge a link left in the entry, but they still store it, trimmed:
        // " spotify:playlist:old " becomes "spotify:playlist:old".
        QTest::newRow("all with a left-over link") << "_radio_all"
                                                   << " spotify:playlist:old "
                                                   << ""
                                                   << "all"
                                                   << "spotify:playlist:old";
        QTest::newRow("favorites with a left-over link") << "_radio_fav"
                                                         << "abc "
                                                         << ""
                                                         << "favorites"
                                                         << "abc";
    }
    void syncStoresTheChoiceOrRefusesABadLink() {
        QFETCH(QString, mode);
        QFETCH(QString, typed);
        QFETCH(QString, refusal);
        QFETCH(QString, storedMode);
        QFETCH(QString, storedUri);
        // The specific mode is chosen first for every row, because the entry takes keys only then.
        // The mode under test is chosen afterwards, which leaves the typed text in place.
        click(radio("_radio_specific"));
        QTest::keyClicks(entry(), typed);
        click(radio(mode.toLatin1().constData()));
        click(m_window->find<QPushButton>("_sync_btn"));

        // A reference, so the checks read the window's state as the click left it.
        const AppState& state = m_window->app().app_state;
        QCOMPARE(QString::fromStdString(state.sync_mode), storedMode);
        QCOMPARE(QString::fromStdString(state.specific_uri), storedUri);
        if (refusal.isEmpty()) {
            // The screen changes within the click, so no wait is needed. The run itself may still
            // be going when the test ends, and cleanup() waits for it.
            QCOMPARE(m_window->app().currentScreen(), Screen::Progress);
            QCOMPARE(error()->text(), QString());
        } else {
            // Refused before any run: the engine was never called.
            QCOMPARE(m_window->app().currentScreen(), Screen::SyncOptions);
            QVERIFY2(error()->text().startsWith(refusal), qPrintable(error()->text()));
            // The refusal goes as soon as the link is edited.
            QTest::keyClicks(entry(), "x");
            // The added "x" does not make the link valid. The message goes because the text was
            // edited, not because it was judged again.
            QCOMPARE(error()->text(), QString());
        }
    }

    void comingBackClearsTheMessageAndKeepsTheChoice() {
        click(radio("_radio_specific"));
        // The entry is empty in the specific mode, so this start is refused and leaves the message
        // the test needs.
        click(m_window->find<QPushButton>("_sync_btn"));
        QVERIFY(!error()->text().isEmpty());
        QTest::keyClicks(entry(), "spotify:playlist:abc");
        click(m_window->find<QPushButton>("_back_btn"));
        QCOMPARE(m_window->app().currentScreen(), Screen::Auth);
        click(m_window->find<QPushButton>("_continue_btn"));
        QCOMPARE(m_window->app().currentScreen(), Screen::SyncOptions);
        // The keyboard goes on from "Sincronizar", not from "← Volver".
        QCOMPARE(m_window->app().focusWidget(),
                 static_cast<QWidget*>(m_window->find<QPushButton>("_sync_btn")));
        QCOMPARE(error()->text(), QString());
        QVERIFY(radio("_radio_specific")->isChecked());
        // The mode must come back together with its effect: a checked radio with a disabled entry
        // would leave the user unable to change the link.
        QVERIFY(entry()->isEnabled());
        QCOMPARE(entry()->text(), QStringLiteral("spotify:playlist:abc"));
    }

    void thePreviewBoxMakesTheRunAPreviewForThisStartOnly_data() {
        QTest::addColumn<bool>("checked");
        QTest::newRow("checked: a preview") << true;
        QTest::newRow("unchecked: a run that writes") << false;
    }
    void thePreviewBoxMakesTheRunAPreviewForThisStartOnly() {
        QFETCH(bool, checked);
        auto* box = m_window->find<QCheckBox>(Screen::SyncOptions, "_preview_check");
        QCOMPARE(box->text(), QStringLiteral("Solo vista previa (no cambia nada en Tidal)"));
        QVERIFY(!box->isChecked());
        // A click toggles the box, which was just found unchecked, so one click is enough to check
        // it.
        if (checked) click(box);
        click(m_window->find<QPushButton>("_sync_btn"));
        // The results are set when the worker's run ends, so this polls until they appear instead
        // of checking once.
        QTRY_VERIFY(m_window->app().app_state.results.has_value());
        // Checked on both sides: what the engine was asked to do, and how the results describe
        // themselves.
        QCOMPARE(m_window->engine().lastRequest().preview, checked);
        QCOMPARE(m_window->app().app_state.results->preview, checked);

        // The next start begins without it.
        WAIT_FOR_WORKERS();
        // Opening again stands for a new start of the program. The workers are awaited first, and
        // the box is looked up again afterwards, since `box` belongs to the earlier window.
        m_window->open();
        QVERIFY(!m_window->app().app_state.preview);
        QVERIFY(!m_window->find<QCheckBox>(Screen::SyncOptions, "_preview_check")->isChecked());
    }

    // The start button says what it starts; a real run started from a preview's results clears the
    // box, so the next run is real too.
    void theStartButtonNamesAPreviewAndARealRunClearsTheBox() {
        auto* box = m_window->find<QCheckBox>(Screen::SyncOptions, "_preview_check");
        auto* start = m_window->find<QPushButton>("_sync_btn");
        QCOMPARE(start->text(), QStringLiteral("Sincronizar  ▶"));
        click(box);
        QCOMPARE(start->text(), QStringLiteral("Vista previa  ▶"));
        // The two texts differ in length. The size hint follows the current text, so this fails if
        // the button kept a width that was too small for the new one.
        QVERIFY(start->width() >= start->sizeHint().width());  // the text is never clipped
        click(start);
        QTRY_VERIFY(m_window->app().app_state.results.has_value());
        QVERIFY(m_window->app().app_state.results->preview);
        WAIT_FOR_WORKERS();
        // "Sincronizar ahora" on the results: the same selection, for real.
        m_window->app().show(Screen::Results);
        click(m_window->find<QPushButton>(Screen::Results, "_sync_now_btn"));
        // The preview's results are already there, so a value alone proves nothing. The wait ends
        // only when results that are not a preview have replaced them; has_value() comes first
        // because the results may be empty in the meantime.
        QTRY_VERIFY(m_window->app().app_state.results.has_value() &&
                    !m_window->app().app_state.results->preview);
        QVERIFY(!m_window->engine().lastRequest().preview);
        WAIT_FOR_WORKERS();
        m_window->app().show(Screen::SyncOptions);
        // `box` and `start` are still valid here because the window was not opened again, only its
        // screen changed.
        QVERIFY(!box->isChecked());
        QCOMPARE(start->text(), QStringLiteral("Sincronizar  ▶"));
    }

    void theChooserLeavesOutUncheckedPlaylistsAndIsRemembered() {
        // Each playlist has an id, a name and a track count. The count of 1 is there for the
        // singular text checked below.
        m_window->engine().own_playlists = [] {
            return std::vector<listferry::sync::OwnPlaylist>{
                {"id-mix", "Mix", 12}, {"id-rock", "Rock", 1}, {"id-jazz", "Jazz", 40}};
        };
        QVERIFY(radio("_radio_all")->isChecked());
        QCOMPARE(label("_excluded_lbl")->text(), QStringLiteral("Se copiarán todas tus playlists"));
        click(m_window->find<QPushButton>("_choose_btn"));
        // The chooser exists as soon as the click returns, so it is looked up without waiting. Its
        // rows come later, hence the QTRY on the count.
        auto* chooser = m_window->app().findChild<PlaylistChooser*>(QStringLiteral("playlist_chooser"));
        QVERIFY(chooser != nullptr);
        auto* list = chooser->findChild<QListWidget*>(QStringLiteral("_list"));
        QTRY_COMPARE(list->count(), 3);
        QCOMPARE(list->item(0)->text(), QStringLiteral("Mix  (12 canciones)"));
        QCOMPARE(list->item(1)->text(), QStringLiteral("Rock  (1 canción)"));
        // Nothing has been excluded yet, so each playlist starts checked: the chooser works by
        // leaving out, not by picking.
        for (int row = 0; row < 3; ++row) QCOMPARE(list->item(row)->checkState(), Qt::Checked);
        list->item(1)->setCheckState(Qt::Unchecked);
        auto* ok = chooser->findChild<QPushButton*>(QStringLiteral("_ok_btn"));
        click(ok);
        // The id is kept, not the name shown in the list, and only for the unchecked row.
        QCOMPARE(m_window->app().app_state.excluded_playlists, std::vector<std::string>{"id-rock"});
        QCOMPARE(label("_excluded_lbl")->text(), QStringLiteral("1 playlist excluida"));

        // The run of all playlists gets them as excluded playlists.
        click(m_window->find<QPushButton>("_sync_btn"));
        QTRY_VERIFY(m_window->app().app_state.results.has_value());
        // Shows that the choice reaches the configuration the engine runs with, and is not just a
        // text on the screen.
        QVERIFY(m_window->engine().lastConfig()["excluded_playlists"] == listferry::Json::array({"id-rock"}));

        // The next start remembers the choice, and the chooser opens with it.
        WAIT_FOR_WORKERS();
        m_window->open();
        // Checked before connecting: the choice is restored by the start itself and does not wait
        // for a service.
        QCOMPARE(m_window->app().app_state.excluded_playlists, std::vector<std::string>{"id-rock"});
        m_window->connectBoth();
        m_window->app().show(Screen::SyncOptions);
        QCOMPARE(label("_excluded_lbl")->text(), QStringLiteral("1 playlist excluida"));
        click(m_window->find<QPushButton>("_choose_btn"));
        // The earlier `chooser` and `list` belonged to the window before the restart, so both are
        // looked up again before use.
        chooser = m_window->app().findChild<PlaylistChooser*>(QStringLiteral("playlist_chooser"));
        list = chooser->findChild<QListWidget*>(QStringLiteral("_list"));
        QTRY_COMPARE(list->count(), 3);
        // Row 1 is "Rock", the one left out before the restart. The box is restored by matching
        // its id against the kept list.
        QCOMPARE(list->item(1)->checkState(), Qt::Unchecked);
        // None checked: nothing to copy, so it cannot be accepted.
        click(chooser->findChild<QPushButton*>(QStringLiteral("_none_btn")));
        // The only thing that changed is that no box is checked, so the disabled button comes from
        // the empty choice.
        QVERIFY(!chooser->findChild<QPushButton*>(QStringLiteral("_ok_btn"))->isEnabled());
        chooser->reject();
    }

    // "Sincronizar automáticamente" keeps the selection on screen; without the user's systemd it
    // gives the crontab line; the schedule in force is shown on the next visit.
    void theAutomaticSyncKeepsTheSelectionAndSaysHowItRuns() {
        namespace schedule = listferry::schedule;
        // The schedule is passed a configuration holding the client ID, and the expected calls
        // below spell it out. Without a stored ID those texts would not match.
        listferry::credentials::save_client_id("cid-123");
        auto* combo = m_window->find<QComboBox>(Screen::SyncOptions, "_schedule_combo");
        auto* save = m_window->find<QPushButton>(Screen::SyncOptions, "_schedule_btn");
        auto* crontab = m_window->find<QLineEdit>(Screen::SyncOptions, "_crontab_entry");
        // The screen first reads the schedule in force, so the test waits for the resting text
        // before touching anything.
        QTRY_VERIFY(
            label("_schedule_lbl")->text().startsWith(QStringLiteral("Copia la selección de arriba")));
        QCOMPARE(combo->currentText(), QStringLiteral("Nunca"));
        // Keeps only the schedule changes from the engine's call log, so that other calls, such as
        // reading the schedule, do not disturb the comparisons.
        const auto scheduleCalls = [this] {
            std::vector<std::string> calls;
            for (const std::string& call : m_window->engine().calls())
                if (call.starts_with("set_schedule")) calls.push_back(call);
            return calls;
        };

        // A link that can't be used is refused before anything is set.
        click(radio("_radio_specific"));
        QTest::keyClicks(entry(), "not a link");
        combo->setCurrentIndex(combo->findText(QStringLiteral("Cada día")));
        click(save);
        QVERIFY(label("_schedule_lbl")->text().startsWith(QStringLiteral("Eso no es un enlace")));
        // The refusal comes within the click, before any worker starts, so an empty list here is
        // final and needs no waiting.
        QVERIFY(scheduleCalls().empty());

        // Typing clears the refusal, which held for the earlier link only.
        QTest::keyClick(entry(), Qt::Key_Backspace);
        // The backspace leaves "not a lin", which is still no link. The refusal goes all the same,
        // because it is tied to the text it judged.
        QVERIFY(label("_schedule_lbl")->text().startsWith(QStringLiteral("Copia la selección de arriba")));
        const std::string link = "https://open.spotify.com/playlist/37i9dQZF1DXcBWIGoYBM5M";
        // Replaces the whole text at once, so nothing of the refused one is left in front of the
        // link.
        entry()->setText(QString::fromStdString(link));
        click(save);
        // The button is disabled while a change is being saved, so its return marks the end of the
        // worker's job.
        QTRY_VERIFY(save->isEnabled());
        // Comparing the whole list shows that there was exactly one call: neither the refused
        // attempt nor the typing set a schedule.
        QCOMPARE(scheduleCalls(), std::vector<std::string>{"set_schedule(daily, playlist " + link +
                                                           ", {\"spotify\":{\"client_id\":\"cid-123\"}})"});
        QCOMPARE(label("_schedule_lbl")->text(),
                 QStringLiteral("Guardada: la playlist elegida, cada día a las 03:00, también con la ventana "
                                "cerrada. Para quitarla, elige «Nunca» y pulsa «Guardar»."));
        // isHidden() looks at the entry's own state, while isVisible() would also be false if a
        // parent were not shown.
        QVERIFY(crontab->isHidden());

        // From here on the fake engine answers as if there were no timer: a crontab line for a
        // real frequency, and an empty one when the schedule is turned off.
        m_window->engine().automatic = [](schedule::Frequency frequency, const schedule::Selection&) {
            return schedule::Applied{.frequency = frequency,
                                     .with_timer = false,
                                     .crontab_line = frequency == schedule::Frequency::off
                                                         ? ""
                                                         : "0 3 * * 1 '/usr/bin/listferry-sync'"};
        };
        click(radio("_radio_fav"));
        combo->setCurrentIndex(combo->findText(QStringLiteral("Cada semana")));
        click(save);
        QTRY_VERIFY(crontab->isVisible());
        QCOMPARE(crontab->text(), QStringLiteral("0 3 * * 1 '/usr/bin/listferry-sync'"));
        QVERIFY(label("_schedule_lbl")->text().contains(QStringLiteral("añade esta línea con «crontab -e»")));
        // Only the newest call is compared, since the log still holds the daily one. The mode is
        // now favorites, so the link left in the entry is not part of it.
        QCOMPARE(scheduleCalls().back(),
                 "set_schedule(weekly, favorites, {\"spotify\":{\"client_id\":\"cid-123\"}})");

        combo->setCurrentIndex(combo->findText(QStringLiteral("Nunca")));
        click(save);
        // Turning the schedule off returns an empty line, and the entry that showed the weekly one
        // has to disappear with it.
        QTRY_VERIFY(crontab->isHidden());
        QVERIFY(label("_schedule_lbl")
                    ->text()
                    .startsWith(QStringLiteral("Sincronización automática desactivada.")));
        // Only the frequency is fixed here; the selection sent along with "off" is left open.
        QVERIFY(scheduleCalls().back().starts_with("set_schedule(off, "));

        // The schedule in force is what the next visit shows.
        m_window->engine().kept_automatic = [] {
            schedule::Kept kept;
            kept.frequency = schedule::Frequency::weekly;
            // Weekly and favorites are both set, because the text checked below names the
            // selection as well as the day and time.
            kept.selection.mode = listferry::sync::SyncMode::favorites;
            return std::optional<schedule::Kept>(kept);
        };
        // Leaving and coming back makes the screen read the schedule again. The combo was left at
        // "Nunca", so "Cada semana" can only come from what the engine reports.
        m_window->app().show(Screen::Auth);
        m_window->app().show(Screen::SyncOptions);
        QTRY_COMPARE(combo->currentText(), QStringLiteral("Cada semana"));
        QTRY_VERIFY(label("_schedule_lbl")
                        ->text()
                        .startsWith(QStringLiteral("Activa: tus favoritos, cada lunes a las 03:00")));
    }

private:
    // These helpers look a widget up on every call and only within the options screen, so they
    // stay correct after a test opens the window again.
    QLabel* label(const char* name) const { return m_window->find<QLabel>(Screen::SyncOptions, name); }
    QRadioButton* radio(const char* name) const {
        return m_window->find<QRadioButton>(Screen::SyncOptions, name);
    }
    QLineEdit* entry() const { return m_window->find<QLineEdit>(Screen::SyncOptions, "_uri_entry"); }
    QLabel* error() const { return m_window->find<QLabel>(Screen::SyncOptions, "_error_lbl"); }

    // Declared before m_window, so even without cleanup() the window would be destroyed first and
    // the recorder last.
    std::unique_ptr<BrowserRecorder> m_browser;
    std::unique_ptr<WindowFixture> m_window;
};

// Supplies main(), with a QApplication, and runs the class's slots. The generated .moc is included
// after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestSyncOptionsView)
#include "sync_options_view_test.moc"
