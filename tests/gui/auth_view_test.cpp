// The connection screen: the Client ID box and its checks, the two service cards through every
// state, the error area with its help, the keyboard, and the Spotify and TIDAL authorisation dialogs.
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "engine/accounts/auth.h"
#include "engine/store/run_history.h"
#include "gui/app.h"
#include "gui/look.h"
#include "gui/run_lines.h"
#include "gui/run_marker.h"
#include "gui/views/auth.h"
#include "gui/views/widgets.h"
#include "gui_test_support.h"
#include "platform/http/http.h"
#include "platform/spotify/oauth_error.h"
#include "platform/spotify/token_store.h"
#include "platform/tasks/stop.h"
#include "platform/tidal/failures.h"
#include "platform/version.h"

using namespace listferry::gui;
using namespace listferry::gui::testing;

namespace {

const QString HELP = QString::fromLatin1(CLIENT_ID_HELP_ADDRESS);
// Compared both with the address handed to the engine's Spotify login and with the text of the
// read-only field on the screen, so a changed port or path must reach both of them to keep the
// tests passing.
const std::string REDIRECT = "http://127.0.0.1:8888/callback";
// Client IDs of the form Spotify gives: 32 hexadecimal characters.
const std::string ID = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
// A second well-formed ID. Tests put it in the store and type the other one, so that the file's
// content tells which of the two won.
const std::string OTHER_ID = "a1b2c3d4e5f60718293a4b5c6d7e8f90";

}  // namespace

// Qt Test runs init() and cleanup() around each test function, and again around each row that a
// function's "_data" twin supplies, so rows share no window. Tests replace entries of the fake
// engine before opening the window, then act on widgets found by object name. What a click changes
// directly is checked with QCOMPARE. What arrives from a worker is waited for with the QTRY
// macros, which keep the event loop turning so that the result can be delivered.
class TestAuthView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The tests open and close their windows within one process. With Qt's default, closing the
    // last window would ask the whole application to quit while more tests are to come.
    void initTestCase() { qApp->setQuitOnLastWindowClosed(false); }
    // The recorder is made before the window and, in cleanup(), dropped after it, so it is there
    // for the window's whole life. The gate is new for each run because cleanup() opens the old
    // one.
    void init() {
        m_browser = std::make_unique<BrowserRecorder>();
        m_window = std::make_unique<WindowFixture>();
        m_gate = std::make_unique<Gate>();
    }
    // Qt Test also calls this after a failed check has left the test early, when a worker may
    // still be blocked at the gate. The order matters: the gate opens first so that the worker can
    // go on, then the workers are waited for, and the window they report to goes after that.
    // Without the first step the wait would have nothing to end it.
    void cleanup() {
        m_gate->open();
        WAIT_FOR_WORKERS();
        m_window.reset();
        m_browser.reset();
    }

    // A null "stored" means that no file is written at all, which is a different case from a file
    // with empty content.
    void startFillsTheEntryFromTheStore_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("status");
        QTest::newRow("nothing stored") << QString() << QString() << QString();
        // The line end and the blanks after the ID are dropped on loading. The ID has 6 characters
        // instead of 32 and still counts as saved: the form is checked when an ID is saved, not
        // when it is read back.
        QTest::newRow("stored with a line end") << "abc123\n  "
                                                << "abc123"
                                                << "✓ Client ID guardado";
    }
    void startFillsTheEntryFromTheStore() {
        QFETCH(QString, stored);
        QFETCH(QString, entry);
        QFETCH(QString, status);
        // The test is for null and not for empty, so a row could also describe an existing but
        // empty file.
        if (!stored.isNull()) writeFile(".spotify_client_id", stored.toStdString());
        m_window->open();
        auto* cid = m_window->find<QLineEdit>("_cid_entry");
        QCOMPARE(cid->text(), entry);
        QCOMPARE(cid->placeholderText(), QStringLiteral("Pega aquí tu Client ID de Spotify…"));
        QCOMPARE(m_window->find<QLabel>("_cid_status")->text(), status);
        // The tone is compared for a row with a message; with an empty label there is no text
        // whose colour could matter.
        if (!status.isEmpty()) QCOMPARE(toneOf(m_window->find<QLabel>("_cid_status")), QString(tone::GREEN));
    }

    // A row gives the text put into the field, the message with its tone, and the content the file
    // must then have. The refusals differ by their first cause, so each bad text is built to break
    // one rule while keeping the others where that can be done.
    void saveStoresOnlyAWellFormedId_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("statusTone");
        QTest::addColumn<QString>("file");  // null: no file written
        const QString id = QString::fromStdString(ID);
        // The %1 takes the number of characters counted, which the rows fill in with arg().
        const QString wrongLength =
            QStringLiteral("El Client ID debe tener 32 caracteres hexadecimales (0-9, a-f); este tiene %1.");
        const QString invisible = QStringLiteral(
            "El Client ID solo puede tener caracteres hexadecimales (0-9, a-f), sin espacios ni caracteres "
            "invisibles.");
        // Blanks and tabs around the ID are removed for the file, but the field itself is left as
        // typed: the file gets the 32 characters and the field keeps all 36.
        QTest::newRow("id with blanks around") << "  " + id + "\t "
                                               << "✓ Guardado" << tone::GREEN << id;
        // Capital hexadecimal digits are accepted and written unchanged; saving does not fold them
        // to lower case.
        QTest::newRow("upper case, stored as typed")
            << id.toUpper() << "✓ Guardado" << tone::GREEN << id.toUpper();
        QTest::newRow("blanks only") << "   "
                                     << "Introduce un Client ID válido" << tone::RED << QString();
        QTest::newRow("empty") << ""
                               << "Introduce un Client ID válido" << tone::RED << QString();
        QTest::newRow("too short") << id.left(18) << wrongLength.arg(18) << tone::RED << QString();
        // 32 characters and one more make 33. Every character is a valid digit, so nothing but the
        // length can be the reason for the refusal.
        QTest::newRow("one too many") << id + "0" << wrongLength.arg(33) << tone::RED << QString();
        // 31 digits and a "g" are 32 characters: the length is right, and the refusal must come
        // from the check of the characters and name the one it found.
        QTest::newRow("a letter past f") << id.left(31) + "g"
                                         << QStringLiteral(
                                                "El Client ID solo puede tener caracteres hexadecimales "
                                                "(0-9, a-f); «g» no lo es.")
                                         << tone::RED << QString();
        // 16 digits, a blank and the 15 digits from position 17 on make 32 characters again. A
        // blank in the middle survives the trimming, and since it could not be seen between
        // quotation marks, the message speaks of blanks and invisible characters instead of
        // quoting it.
        QTest::newRow("a blank inside")
            << id.left(16) + " " + id.mid(17) << invisible << tone::RED << QString();
        // Characters, not bytes or UTF-16 units, are counted.
        QTest::newRow("non-ASCII characters") << QString(32, QChar(0x00E9))
                                              << QStringLiteral(
                                                     "El Client ID solo puede tener caracteres hexadecimales "
                                                     "(0-9, a-f); «é» no lo es.")
                                              << tone::RED << QString();
        // Each of these characters takes two UTF-16 units and four bytes in UTF-8, so 32 of them
        // are 64 units or 128 bytes. Counting either would give the message about the length. The
        // message must also quote the whole character, not one half of its surrogate pair.
        QTest::newRow("characters outside the BMP")
            << QString::fromUtf8("🎵").repeated(32)
            << QStringLiteral(
                   "El Client ID solo puede tener caracteres hexadecimales (0-9, a-f); «🎵» no lo es.")
            << tone::RED << QString();
    }
    // "…este tiene 9" held for the text saved; it goes at the next key.
    void aClientIdRefusalGoesAsTheIdIsTyped() {
        m_window->open();
        auto* cid = m_window->find<QLineEdit>("_cid_entry");
        // Nine digits, all valid, so the refusal names the count, 9.
        QTest::keyClicks(cid, "0f1e2d3c4");
        click(m_window->find<QPushButton>("_save_btn"));
        QVERIFY(m_window->find<QLabel>("_cid_status")->text().endsWith(QStringLiteral("este tiene 9.")));
        // A tenth digit still leaves the ID too short, yet the message goes: it is the edit that
        // clears it, not the ID becoming valid.
        QTest::keyClicks(cid, "b");
        QCOMPARE(m_window->find<QLabel>("_cid_status")->text(), QString());
    }

    // Each row is saved twice, first by the button and then by Enter in the field, and both ways
    // must give the same message and the same file or lack of one.
    void saveStoresOnlyAWellFormedId() {
        QFETCH(QString, typed);
        QFETCH(QString, status);
        QFETCH(QString, statusTone);
        QFETCH(QString, file);
        m_window->open();
        // A Spotify session has to exist first, or the later check that a refused save keeps it
        // would fail and the check that a good save drops it would prove nothing.
        m_window->connectBoth();
        auto* cid = m_window->find<QLineEdit>("_cid_entry");
        // insert() puts the text in at once, without key events. The first row contains a tab,
        // which as a key press would move the focus instead of entering the field.
        cid->insert(typed);  // as pasted
        click(m_window->find<QPushButton>("_save_btn"));
        QCOMPARE(m_window->find<QLabel>("_cid_status")->text(), status);
        QCOMPARE(toneOf(m_window->find<QLabel>("_cid_status")), statusTone);
        QCOMPARE(cid->text(), typed);  // the entry keeps what was typed
        // The row's null file stands for a refused save: the file must exist exactly when the row
        // names a content for it.
        QCOMPARE(std::filesystem::exists(".spotify_client_id"), !file.isNull());
        if (!file.isNull()) QCOMPARE(QString::fromStdString(readFile(".spotify_client_id")), file);
        // Saving drops the Spotify session; a refused save keeps it.
        QCOMPARE(m_window->app().app_state.spotify_session == nullptr, !file.isNull());

        // Enter in the field saves as the button does (and goes no further: the screen stays).
        std::filesystem::remove(".spotify_client_id");
        cid->setFocus();
        // The focus change may need the event loop to arrive, so it is waited for before the key
        // is sent.
        QTRY_VERIFY(cid->hasFocus());
        // With the file removed and the label emptied, the checks after the key press can pass
        // only if Enter ran the save once more. What the button left behind can no longer satisfy
        // them.
        m_window->find<QLabel>("_cid_status")->clear();
        QTest::keyClick(cid, Qt::Key_Return);
        QCOMPARE(m_window->find<QLabel>("_cid_status")->text(), status);
        QCOMPARE(std::filesystem::exists(".spotify_client_id"), !file.isNull());
        QCOMPARE(m_window->app().currentScreen(), Screen::Auth);
    }

    // Both buttons have the same effect on the sessions and differ in the message, its tone and
    // what is left of the ID.
    void saveAndClearDropOnlyTheSpotifySession_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("statusTone");
        QTest::newRow("Guardar") << "_save_btn"
                                 << "✓ Guardado" << tone::GREEN;
        QTest::newRow("Borrar") << "_clear_btn"
                                << "Client ID eliminado" << tone::GREY_TEXT;
    }
    // The stored ID fills the field when the window opens, so "Guardar" saves the very ID that was
    // there already. The Spotify session is dropped all the same: saving does not compare the new
    // ID with the old one to decide this.
    void saveAndClearDropOnlyTheSpotifySession() {
        QFETCH(QString, button);
        QFETCH(QString, status);
        QFETCH(QString, statusTone);
        writeFile(".spotify_client_id", OTHER_ID);
        m_window->open();
        m_window->connectBoth();
        // Showing the screen again draws the cards from the sessions just set. The button must be
        // enabled at this point, otherwise finding it disabled at the end would say nothing about
        // the session that was dropped.
        m_window->app().show(Screen::Auth);
        QVERIFY(m_window->find<QPushButton>("_continue_btn")->isEnabled());

        click(m_window->find<QPushButton>(button.toLatin1().constData()));
        // "Borrar" has a question in between, so it is clicked twice: the first round answers with
        // keeping and must leave the card and the file alone, the second confirms. "Guardar" acts
        // directly and goes straight to the common checks.
        if (button == "_clear_btn") {
            // Clearing asks first; keeping changes nothing.
            QTRY_VERIFY(m_window->app().findChild<QMessageBox*>("clear_question") != nullptr);
            click(m_window->app().findChild<QPushButton*>("keep_client_id"));
            // The question has to be gone before the button behind it is clicked again; otherwise
            // the next lookup could find the old box instead of a new one.
            QTRY_VERIFY(m_window->app().findChild<QMessageBox*>("clear_question") == nullptr);
            QCOMPARE(m_window->find<QLabel>("_spotify_status")->text(), QStringLiteral("✓ Conectado"));
            QVERIFY(std::filesystem::exists(".spotify_client_id"));
            click(m_window->find<QPushButton>("_clear_btn"));
            QTRY_VERIFY(m_window->app().findChild<QPushButton*>("confirm_clear") != nullptr);
            click(m_window->app().findChild<QPushButton*>("confirm_clear"));
        }
        QCOMPARE(m_window->find<QLabel>("_cid_status")->text(), status);
        QCOMPARE(toneOf(m_window->find<QLabel>("_cid_status")), statusTone);
        QCOMPARE(m_window->find<QLabel>("_spotify_status")->text(), QStringLiteral("No conectado"));
        QCOMPARE(m_window->find<QPushButton>("_spotify_btn")->text(), QStringLiteral("Conectar Spotify"));
        QCOMPARE(m_window->find<QLabel>("_tidal_status")->text(), QStringLiteral("✓ Conectado"));
        QVERIFY(!m_window->find<QPushButton>("_continue_btn")->isEnabled());
        // "Continuar" is disabled although TIDAL is still connected, because it needs both
        // sessions. This check makes sure that the TIDAL session itself survived, not just the
        // text on its card.
        QVERIFY(m_window->app().app_state.tidal_session != nullptr);
        if (button == "_clear_btn") {
            QCOMPARE(m_window->find<QLineEdit>("_cid_entry")->text(), QString());
            QVERIFY(!std::filesystem::exists(".spotify_client_id"));
        }
    }

    // The ID typed is well formed, so the refusal comes from the write alone. The Spotify session
    // must still be there afterwards: it may be dropped only once the new ID is on disk, or a
    // failed write would cost the user a working connection.
    void aSaveThatCannotWriteSaysSo() {
        std::filesystem::create_directory(".spotify_client_id");  // a directory cannot be written as a file
        m_window->open();
        m_window->connectBoth();
        QTest::keyClicks(m_window->find<QLineEdit>("_cid_entry"), QString::fromStdString(ID));
        click(m_window->find<QPushButton>("_save_btn"));
        auto* status = m_window->find<QLabel>("_cid_status");
        // Only the beginning is compared, so the test does not depend on what follows it. The full
        // text is printed if the check fails.
        QVERIFY2(status->text().startsWith("No se pudo guardar el Client ID"), qPrintable(status->text()));
        QCOMPARE(toneOf(status), QString(tone::RED));
        QVERIFY(m_window->app().app_state.spotify_session != nullptr);
    }

    // Three blanks count as no ID. The click is refused on the screen itself: the button keeps its
    // text, stays enabled, and the engine's list of calls remains empty, so no login was started.
    void connectingSpotifyWithoutAnIdShowsTheHelpLink() {
        m_window->open();
        QTest::keyClicks(m_window->find<QLineEdit>("_cid_entry"), "   ");
        auto* button = m_window->find<QPushButton>("_spotify_btn");
        click(button);
        QCOMPARE(m_window->find<QLabel>("_error_lbl")->text(),
                 QStringLiteral("Introduce y guarda tu Client ID de Spotify antes de conectar."));
        QCOMPARE(m_window->find<QLabel>("_error_link_lbl")->text(), HELP);
        QCOMPARE(button->text(), QStringLiteral("Conectar Spotify"));
        QVERIFY(button->isEnabled());
        QVERIFY(m_window->engine().calls().empty());

        // A TIDAL attempt empties the message but leaves the link under it.
        click(m_window->find<QPushButton>("_tidal_btn"));
        QCOMPARE(m_window->find<QLabel>("_error_lbl")->text(), QString());
        QCOMPARE(m_window->find<QLabel>("_error_link_lbl")->text(), HELP);

        // Both links open the help page.
        QTest::mouseClick(m_window->find<QLabel>("_error_link_lbl"), Qt::LeftButton);
        QTest::mouseClick(m_window->find<QLabel>("_help_link"), Qt::LeftButton);
        // One click on each of the two links must give two openings of the same address. The
        // openings are waited for, since they do not have to be done by the time the click
        // returns.
        const std::vector<std::string> expected(2, "https://" + HELP.toStdString());
        QTRY_COMPARE(m_browser->opened(), expected);
    }

    // Follows one login from the click to the connected card. The gate holds the engine's answer
    // back, which keeps the waiting state on the screen for as long as the checks need it.
    void spotifyAttemptUsesTheTypedIdAndConnects() {
        // The store holds a different ID from the one typed later, so both the engine's call and
        // the file show that the typed one is used.
        writeFile(".spotify_client_id", OTHER_ID);
        m_window->engine().spotify = [this](const std::string&, const FakeEngine::OnUrl&, std::stop_token) {
            m_gate->wait();
            return fakeSpotifySession();
        };
        m_window->open();
        // Leaves a message as from an earlier attempt, to be seen disappearing when the new one
        // starts.
        m_window->find<QLabel>("_error_lbl")->setText("an old message");
        auto* cid = m_window->find<QLineEdit>("_cid_entry");
        cid->setText(QString::fromStdString("  " + ID + " "));
        auto* button = m_window->find<QPushButton>("_spotify_btn");
        click(button);
        // Compared without waiting: the click itself changes the text and disables the button,
        // before any answer from the engine, so a second click cannot start another login.
        QCOMPARE(button->text(), QStringLiteral("Conectando…"));
        QVERIFY(!button->isEnabled());
        // While it waits, the card says where the login goes on and what to do there.
        QCOMPARE(m_window->find<QLabel>("_spotify_status")->text(),
                 QStringLiteral("Se abrió tu navegador: inicia sesión en Spotify y autoriza el acceso; "
                                "después vuelve aquí."));
        QCOMPARE(m_window->find<QLabel>("_error_lbl")->text(), QString());
        // Once a worker stands at the gate, the login has been called with its arguments, so the
        // list of calls can be compared. The address in it has the ID without the blanks typed
        // around it.
        QTRY_COMPARE(m_gate->waiting(), 1);
        QCOMPARE(m_window->engine().calls(),
                 std::vector<std::string>{"open_spotify_session_gui(" + ID + ", " + REDIRECT + ")"});
        // The typed ID was saved before the login started: the next start has it.
        QCOMPARE(readFile(".spotify_client_id"), ID);
        QCOMPARE(m_window->find<QLabel>("_cid_status")->text(), QStringLiteral("✓ Guardado"));

        // From here the fake login returns its session, and the rest of the checks describe the
        // connected card: status, text and tone of the button all change, and it can be used again
        // for a reconnection.
        m_gate->open();
        QTRY_COMPARE(m_window->find<QLabel>("_spotify_status")->text(), QStringLiteral("✓ Conectado"));
        QCOMPARE(toneOf(m_window->find<QLabel>("_spotify_status")), QString(tone::GREEN));
        QCOMPARE(button->text(), QStringLiteral("Reconectar"));
        QCOMPARE(toneOf(button), QString(button_tone::GREY));
        QVERIFY(button->isEnabled());
        QVERIFY(m_window->app().app_state.spotify_session != nullptr);
        QVERIFY(!m_window->find<QPushButton>("_continue_btn")->isEnabled());  // TIDAL still missing
    }

    // A login that waits for the user can be cancelled from the card; the card is then as before.
    void aWaitingLoginCanBeCancelled_data() {
        QTest::addColumn<QString>("service");
        QTest::newRow("Spotify") << "spotify";
        QTest::newRow("Tidal") << "tidal";
    }
    // Both services share the steps; the row's name is the middle part of the object names. The
    // fakes hold the login until it is told to stop, so the way out is the cancel button's request
    // and not an answer from the service.
    void aWaitingLoginCanBeCancelled() {
        QFETCH(QString, service);
        writeFile(".spotify_client_id", ID);
        // Shared between the test and the worker, which set and read it from different threads.
        // The shared pointer keeps the flag alive for a worker that is still running when a failed
        // check has already ended the test function.
        auto ended = std::make_shared<std::atomic<bool>>(false);
        // Looks at the stop token every 5 ms and leaves by throwing, as a stopped task does. The
        // return statements after its calls are there for the lambdas' result type and are not
        // reached.
        auto waitForStop = [ended](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ended->store(true);
            throw listferry::tasks::StopRequested{};
        };
        // This fake reports an address first, so a dialog with it appears, which the test closes
        // before it cancels from the card.
        m_window->engine().spotify = [waitForStop](const std::string&, const FakeEngine::OnUrl& on_url,
                                                   std::stop_token stop) -> listferry::SpotifySession {
            on_url("https://accounts.spotify.com/authorize?client_id=x");  // no browser started
            waitForStop(std::move(stop));
            return nullptr;
        };
        // Reports no link, so no modal dialog opens over the card and its cancel button can be
        // clicked at once.
        m_window->engine().tidal = [waitForStop](const FakeEngine::OnUrl&,
                                                 std::stop_token stop) -> listferry::TidalSession {
            waitForStop(std::move(stop));
            return nullptr;
        };
        m_window->open();
        // Gives for example "_spotify_btn" and "_spotify_cancel_btn" for the row "spotify".
        const QByteArray prefix = "_" + service.toLatin1();
        auto* button = m_window->find<QPushButton>(prefix + "_btn");
        auto* cancel = m_window->find<QPushButton>(prefix + "_cancel_btn");
        QVERIFY(!cancel->isVisible());
        click(button);
        QCOMPARE(button->text(), QStringLiteral("Conectando…"));
        QVERIFY(cancel->isVisible());
        if (service == "spotify") {  // the address shown is closed as the user gives up
            QTRY_VERIFY(m_window->app().findChild<QDialog*>("spotify_url_dialog") != nullptr);
            click(m_window->app()
                      .findChild<QDialog*>("spotify_url_dialog")
                      ->findChild<QPushButton*>("_close_btn"));
        }
        click(cancel);
        // The flag is set only after the token was seen, so it proves that the click reached the
        // waiting login and did not merely reset the card.
        QTRY_VERIFY(ended->load());
        QVERIFY(!cancel->isVisible());
        QVERIFY(button->isEnabled());
        QCOMPARE(button->text(), QStringLiteral("Conectar ") + (service == "spotify" ? "Spotify" : "Tidal"));
        QCOMPARE(m_window->find<QLabel>("_error_lbl")->text(), QString());
        QTest::qWait(50);  // the worker's end changes nothing more
        QCOMPARE(m_window->find<QLabel>("_error_lbl")->text(), QString());
        QVERIFY(m_window->app().app_state.spotify_session == nullptr);
        QVERIFY(m_window->app().app_state.tidal_session == nullptr);
    }

    // Saving the ID clears the old "save it first" message; once both services are connected, the
    // keyboard goes on from "Continuar", not from the Client ID field.
    void connectingLeadsOnToContinuar() {
        m_window->open();
        click(m_window->find<QPushButton>("_spotify_btn"));
        QVERIFY(!m_window->find<QLabel>("_error_lbl")->text().isEmpty());
        m_window->find<QLineEdit>("_cid_entry")->setText(QString::fromStdString(ID));
        click(m_window->find<QPushButton>("_save_btn"));
        QCOMPARE(m_window->find<QLabel>("_error_lbl")->text(), QString());
        // TIDAL goes first, which leaves one service missing. The focus is expected to move when
        // the second one connects, whichever that is in the end; here it is Spotify.
        click(m_window->find<QPushButton>("_tidal_btn"));
        QTRY_COMPARE(m_window->find<QLabel>("_tidal_status")->text(), QStringLiteral("✓ Conectado"));
        click(m_window->find<QPushButton>("_spotify_btn"));
        QTRY_COMPARE(m_window->find<QLabel>("_spotify_status")->text(), QStringLiteral("✓ Conectado"));
        QTRY_VERIFY(m_window->find<QPushButton>("_continue_btn")->hasFocus());
    }

    // Logins kept by an earlier start connect by themselves, and the keyboard goes on from "Continuar".
    void theKeptLoginsConnectAtStart() {
        writeFile(".spotify_client_id", ID);
        // Written while the kept login is being opened and read after the card says connected, by
        // when that call has returned. The lambda holds a reference to this local, so the function
        // must not end while the call may still run.
        std::string asked;
        m_window->engine().kept_spotify = [&asked](const std::string& client_id) {
            asked = client_id;
            return fakeSpotifySession();
        };
        m_window->engine().kept_tidal = [] { return fakeTidalSession(); };
        m_window->open();
        // A widget reports the keyboard focus only in the active window, so without this the last
        // focus check could not succeed.
        activate();
        QTRY_COMPARE(m_window->find<QLabel>("_spotify_status")->text(), QStringLiteral("✓ Conectado"));
        QTRY_COMPARE(m_window->find<QLabel>("_tidal_status")->text(), QStringLiteral("✓ Conectado"));
        QCOMPARE(asked, ID);
        QTRY_VERIFY(m_window->find<QPushButton>("_continue_btn")->hasFocus());
        QVERIFY(m_window->find<QPushButton>("_spotify_disconnect_btn")->isVisible());
        // Waits before the function's locals go, since the engine's entry refers to one of them.
        WAIT_FOR_WORKERS();
    }

    // A kept Spotify login that Spotify refuses leaves the card unconnected, saying why in Spanish.
    void aRefusedKeptLoginSaysWhy_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("why");
        QTest::newRow("access withdrawn") << "invalid_grant"
                                          << "el acceso se retiró o caducó";
        QTest::newRow("unknown Client ID") << "invalid_client"
                                           << "Spotify ya no reconoce este Client ID";
    }
    void aRefusedKeptLoginSaysWhy() {
        QFETCH(QString, code);
        QFETCH(QString, why);
        writeFile(".spotify_client_id", ID);
        // The exception's message is the same in both rows and only the code differs, so the
        // Spanish reason on the screen must be chosen by the code. The kept login is tried when
        // the window opens; nothing is clicked here.
        m_window->engine().kept_spotify =
            [code = code.toStdString()](const std::string&) -> listferry::SpotifySession {
            throw listferry::spotify::StoredLoginRefused("refused", code, std::nullopt, 400);
        };
        m_window->open();
        QTRY_COMPARE(
            m_window->find<QLabel>("_error_lbl")->text(),
            QStringLiteral("Spotify ya no acepta la conexión guardada (%1). Pulsa «Conectar Spotify» "
                           "para conectar de nuevo.")
                .arg(why));
        QCOMPARE(m_window->find<QLabel>("_spotify_status")->text(), QStringLiteral("No conectado"));
        WAIT_FOR_WORKERS();
    }

    // "Desconectar" asks first; confirmed, it forgets the kept login and the session.
    void disconnectAsksThenForgets_data() {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("forgets");
        // Spotify's call names the client ID whose login is to be forgotten, while TIDAL's takes
        // no argument.
        QTest::newRow("Spotify") << "spotify" << QString::fromStdString("forget_spotify_session(" + ID + ")");
        QTest::newRow("Tidal") << "tidal"
                               << "forget_tidal_session()";
    }
    // Answers the question both ways. After "keep" the card must still be connected; after
    // "confirm" the engine must have been told to forget the login, because clearing the session
    // alone would let the kept login connect again at the next start.
    void disconnectAsksThenForgets() {
        QFETCH(QString, service);
        QFETCH(QString, forgets);
        writeFile(".spotify_client_id", ID);
        m_window->open();
        m_window->connectBoth();
        m_window->app().show(Screen::Auth);
        const QByteArray prefix = "_" + service.toLatin1();
        auto* disconnect = m_window->find<QPushButton>(prefix + "_disconnect_btn");
        QVERIFY(disconnect->isVisible());
        click(disconnect);
        QTRY_VERIFY(m_window->app().findChild<QPushButton*>("keep_connected") != nullptr);
        click(m_window->app().findChild<QPushButton*>("keep_connected"));
        // The first box must be gone before the second click, so that the buttons found next
        // belong to the new question.
        QTRY_VERIFY(m_window->app().findChild<QMessageBox*>("disconnect_question") == nullptr);
        QCOMPARE(m_window->find<QLabel>(prefix + "_status")->text(), QStringLiteral("✓ Conectado"));
        click(disconnect);
        QTRY_VERIFY(m_window->app().findChild<QPushButton*>("confirm_disconnect") != nullptr);
        click(m_window->app().findChild<QPushButton*>("confirm_disconnect"));
        QTRY_COMPARE(m_window->find<QLabel>(prefix + "_status")->text(), QStringLiteral("No conectado"));
        // A copy of the list, searched instead of compared as a whole, since the order or presence
        // of other calls is not what this test is about.
        const std::vector<std::string> calls = m_window->engine().calls();
        QVERIFY(std::find(calls.begin(), calls.end(), forgets.toStdString()) != calls.end());
        QVERIFY(!disconnect->isVisible());
        QVERIFY(!m_window->find<QPushButton>("_continue_btn")->isEnabled());
    }

    // The focus goes to the button of the card that changed, never on to a link where Enter would
    // open something else.
    void theFocusStaysOnTheCardThatChanged_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("focus");
        QTest::newRow("TIDAL dialog's Cancelar") << "tidal dialog cancel"
                                                 << "_tidal_btn";
        QTest::newRow("TIDAL dialog's Escape") << "tidal dialog escape"
                                               << "_tidal_btn";
        QTest::newRow("Spotify disconnected") << "disconnect spotify"
                                              << "_spotify_btn";
        QTest::newRow("TIDAL disconnected") << "disconnect tidal"
                                            << "_tidal_btn";
        QTest::newRow("Spotify's port in use") << "port error"
                                               << "_spotify_btn";
    }
    // The step's name decides the path: a disconnection, Spotify's failing login, or a way out of
    // the TIDAL dialog. All paths end in the same check of the focus, after the card has reached
    // its final state.
    void theFocusStaysOnTheCardThatChanged() {
        QFETCH(QString, step);
        QFETCH(QString, focus);
        auto released = std::make_shared<std::atomic<bool>>(false);
        // Both fakes are set for every row, though a row uses at most one of them. The TIDAL one
        // waits with its dialog open, and the Spotify one fails at once as if its port were taken.
        m_window->engine().tidal = waitingDeviceLogin(released);
        m_window->engine().spotify = [](const std::string&, const FakeEngine::OnUrl&,
                                        std::stop_token) -> listferry::SpotifySession {
            throw listferry::spotify::AddressInUse("cannot listen on 127.0.0.1:8888", 8888);
        };
        writeFile(".spotify_client_id", ID);
        m_window->open();
        activate();
        if (step.startsWith("disconnect")) {
            m_window->connectBoth();
            m_window->app().show(Screen::Auth);
            auto* disconnect = m_window->find<QPushButton>(
                step.endsWith("spotify") ? "_spotify_disconnect_btn" : "_tidal_disconnect_btn");
            // The focus is put on the button that is about to be hidden. Qt moves the focus along
            // the tab chain when its widget is hidden, and that is how it could end on a link.
            disconnect->setFocus();
            click(disconnect);
            QTRY_VERIFY(m_window->app().findChild<QPushButton*>("confirm_disconnect") != nullptr);
            click(m_window->app().findChild<QPushButton*>("confirm_disconnect"));
            QTRY_VERIFY(m_window->app().findChild<QMessageBox*>("disconnect_question") == nullptr);
        } else if (step == "port error") {
            click(m_window->find<QPushButton>("_spotify_btn"));
            // The button being enabled again marks the end of the attempt; the focus is of
            // interest only from then on.
            QTRY_VERIFY(m_window->find<QPushButton>("_spotify_btn")->isEnabled());
        } else {
            click(m_window->find<QPushButton>("_tidal_btn"));
            QDialog* dialog = nullptr;
            // The lookup is part of the awaited condition, so it is repeated until the dialog
            // exists, and the last result stays in the pointer for use below. The same form is
            // used wherever a test waits for a dialog.
            QTRY_VERIFY((dialog = m_window->app().findChild<QDialog*>("tidal_url_dialog")) != nullptr &&
                        dialog->isVisible());
            if (step.endsWith("escape"))
                QTest::keyClick(dialog, Qt::Key_Escape);
            else
                click(dialog->findChild<QPushButton*>("_cancel_btn"));
            QTRY_VERIFY(m_window->find<QPushButton>("_tidal_btn")->isEnabled());
        }
        // The cast gives both sides the same pointer type, as focusWidget() returns a plain
        // QWidget.
        QTRY_COMPARE(m_window->app().focusWidget(),
                     static_cast<QWidget*>(m_window->find<QPushButton>(qPrintable(focus))));
    }

    // The first screen says what the last run did; "Historial" lists every kept run, newest first.
    void theFirstScreenTellsTheLastRunAndTheHistory() {
        // Without any run recorded the line is hidden. Two runs are then added, a failed one and a
        // good one, and the screen is shown again to make it read them.
        m_window->open();
        QVERIFY(!m_window->find<QLabel>("_last_run_lbl")->isVisible());  // no history yet
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        listferry::sync::RunHistoryEntry older;
        // Three days back, 259200 seconds, so that it is clearly the older of the two.
        older.started_at = now - 3 * 24 * 3600;
        older.mode = "favorites";
        older.ending = listferry::sync::RunHistoryEntry::Ending::failed;
        // The failure's own words go to the tooltip, while the kind in the next field is what the
        // Spanish advice is chosen by.
        older.failure = "Spotify refused the kept login";
        older.failure_kind = "spotify_login";
        older.scheduled = true;
        listferry::sync::append_history(older);
        listferry::sync::RunHistoryEntry last;
        last.started_at = now;
        last.mode = "all";
        // The line on the screen sums these up: 12 + 0 + 1 = 13 new songs, in 2 playlists because
        // "Jazz" got none, and 2 not found. The two songs removed from "Rock" do not appear in the
        // line, though the history's tooltip does list removals.
        last.playlists = {{.name = "Mix", .created = true, .added = 12, .not_found = 2},
                          {.name = "Jazz", .added = 0},
                          {.name = "Rock", .added = 1, .removed = 2}};
        listferry::sync::append_history(last);
        m_window->app().show(Screen::Auth);
        auto* line = m_window->find<QLabel>("_last_run_lbl");
        QTRY_VERIFY(line->isVisible());
        // The expected time is made from the same moment that went into the entry, so the test
        // does not depend on when it is run.
        const QString time = QDateTime::fromSecsSinceEpoch(now).time().toString(QStringLiteral("HH:mm"));
        QCOMPARE(line->text(), QStringLiteral("Última sincronización: hoy, %1 — 13 canciones nuevas en 2 "
                                              "playlists · 2 no encontradas")
                                   .arg(time));
        QTest::mouseClick(m_window->find<QLabel>("_history_link"), Qt::LeftButton);
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = m_window->app().findChild<QDialog*>("history_dialog")) != nullptr);
        auto* list = dialog->findChild<QListWidget*>("_history_list");
        // The good run was appended last and must come first in the list; the failed one is the
        // second item.
        QCOMPARE(list->count(), 2);
        QVERIFY(list->item(0)->text().startsWith(QStringLiteral("hoy, ")));
        QVERIFY(list->item(0)->toolTip().contains(
            QStringLiteral("Mix: creada, 12 añadidas, 0 quitadas, 2 no encontradas")));
        // A failed scheduled run says what to do about it; its own words stay in the tooltip.
        const QStringList failed = list->item(1)->text().split(QLatin1Char('\n'));
        // A failed run takes two lines in one item: when it ran and how it ended, then what to do
        // about it.
        QCOMPARE(failed.size(), 2);
        QVERIFY2(failed[0].endsWith(QStringLiteral(" (automática) — falló, sin terminar")),
                 qPrintable(failed[0]));
        QVERIFY2(failed[1].startsWith(QStringLiteral("Spotify ya no acepta la conexión guardada.")),
                 qPrintable(failed[1]));
        QCOMPARE(list->item(1)->toolTip(), QStringLiteral("Fallo: Spotify refused the kept login"));
        click(dialog->findChild<QPushButton*>("_close_btn"));
    }

    // A link does one thing, and its tooltip says what: only the help links open the browser.
    void eachLinkDoesOneThingAndItsTooltipSaysWhat_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("opens");  // the dialog's object name; empty: the browser
        QTest::addColumn<QString>("tip");
        QTest::newRow("about") << "_about_link"
                               << "about_box"
                               << "Muestra la versión, la licencia y dónde se guardan los datos";
        QTest::newRow("history") << "_history_link"
                                 << "history_dialog"
                                 << "Muestra las sincronizaciones anteriores";
        QTest::newRow("help") << "_help_link"
                              << ""
                              << "Abre en el navegador: https://" + HELP;
    }
    // The click must have its own effect and no other: a help link opens the address and ends the
    // test there, while the others must show their dialog and leave the browser alone.
    void eachLinkDoesOneThingAndItsTooltipSaysWhat() {
        QFETCH(QString, link);
        QFETCH(QString, opens);
        QFETCH(QString, tip);
        listferry::sync::RunHistoryEntry run;  // so that "Historial" is shown
        run.started_at = QDateTime::currentSecsSinceEpoch();
        run.mode = "all";
        listferry::sync::append_history(run);
        m_window->open();
        // Searched as a LinkLabel, so the test also needs the widget to be of that type and not an
        // ordinary label.
        auto* label = m_window->find<LinkLabel>(qPrintable(link));
        QCOMPARE(label->toolTip(), tip);
        QTest::mouseClick(label, Qt::LeftButton);
        if (opens.isEmpty()) {
            QTRY_COMPARE(m_browser->opened(), std::vector<std::string>{"https://" + HELP.toStdString()});
            return;
        }
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = m_window->app().findChild<QDialog*>(opens)) != nullptr);
        dialog->close();
        WAIT_FOR_WORKERS();  // a browser opener would have run by now
        QVERIFY(m_browser->opened().empty());
    }

    // The window writes its dates in Spanish under any system locale (the demo runs under C.UTF-8).
    void datesAreSpanishWhateverTheSystemLocale_data() {
        QTest::addColumn<int>("daysAgo");
        QTest::addColumn<QString>("when");
        QTest::newRow("today") << 0 << "hoy, 10:41";
        QTest::newRow("yesterday") << 1 << "ayer, 10:41";
        // Seven days before 25 December is the 18th. Further back than yesterday the date is
        // written out instead of a word.
        QTest::newRow("a week ago") << 7 << "18 dic 2026, 10:41";
    }
    void datesAreSpanishWhateverTheSystemLocale() {
        QFETCH(int, daysAgo);
        QFETCH(QString, when);
        // A default-constructed QLocale is a copy of the current default, which is what has to be
        // put back at the end.
        const QLocale before;
        QLocale::setDefault(QLocale::c());
        // A failed check returns from the function in the middle. The guard restores the locale on
        // that way out too, so that later tests do not run under the C locale.
        const auto restore = qScopeGuard([before] { QLocale::setDefault(before); });
        // The current time is passed in as a fixed one, so "hoy" and "ayer" are worked out against
        // it and not against the clock. The run's seconds, 10:41:17, do not show in the text.
        const QDateTime now(QDate(2026, 12, 25), QTime(18, 5, 30));
        listferry::sync::RunHistoryEntry run;
        run.started_at =
            QDateTime(QDate(2026, 12, 25).addDays(-daysAgo), QTime(10, 41, 17)).toSecsSinceEpoch();
        run.mode = "all";
        QCOMPARE(describeHistoryEntry(run, now), when + QStringLiteral(" — sin canciones nuevas"));
        QCOMPARE(dayText(QDate(2026, 12, 25)), QStringLiteral("25 dic 2026"));
        // The notice of a run that did not end.
        writeFile(".sync_in_progress", "2026-12-18 10:49\ntodas tus playlists\n");
        // Built from the marker file just written, whose first line holds the start time and whose
        // second says what was being synchronised. The ISO date there must come out in the same
        // Spanish form as in the history.
        const std::optional<QString> notice = interruptedRunNotice();
        // Has to come before the use of the value below: a failed QVERIFY leaves the function, so
        // an empty optional is not dereferenced.
        QVERIFY(notice.has_value());
        QVERIFY2(notice->contains(QStringLiteral("iniciada el 18 dic 2026, 10:49")), qPrintable(*notice));
    }

    // A bad link sends a scheduled run's user to the automatic sync's settings, and a manual one's
    // to the link they typed.
    void aFailedRunsHelpFitsHowItStarted() {
        // One entry is used for both halves, with nothing but the scheduled flag changed in
        // between, so the different advice can only come from that flag.
        listferry::sync::RunHistoryEntry run;
        run.mode = "playlist";
        run.ending = listferry::sync::RunHistoryEntry::Ending::failed;
        run.failure = "HTTP 404";
        run.failure_kind = "playlist";
        QVERIFY2(!historyFailureHelp(run).contains(QStringLiteral("automática")),
                 qPrintable(historyFailureHelp(run)));
        QVERIFY(historyFailureHelp(run).endsWith(QStringLiteral("vuelve a sincronizar.")));
        run.scheduled = true;
        QVERIFY(historyFailureHelp(run).contains(QStringLiteral("sincronización automática")));
    }

    void aboutTellsTheVersionTheLicenceAndWhereTheFilesAre() {
        m_window->open();
        QTest::mouseClick(m_window->find<QLabel>("_about_link"), Qt::LeftButton);
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = m_window->app().findChild<QMessageBox*>("about_box")) != nullptr);
        const QString text = box->text();
        // The tests run in their own working folder, and the box is expected to name the current
        // folder as the place of the data.
        const QString folder = QString::fromStdString(std::filesystem::current_path().string());
        // The version is passed with its length, so nothing relies on a zero after its last
        // character.
        QVERIFY2(
            text.startsWith(QStringLiteral("Listferry Sync ") +
                            QString::fromLatin1(listferry::program_version().data(),
                                                static_cast<qsizetype>(listferry::program_version().size()))),
            qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("GPL-3.0-or-later")));
        // The line end is part of the searched text: it makes sure that the path stops there and
        // is not the beginning of a longer one.
        QVERIFY(text.contains(QStringLiteral("Carpeta de datos: ") + folder + "\n"));
        QVERIFY(text.contains(QStringLiteral("Informe de canciones no encontradas: ") + folder +
                              QStringLiteral("/songs not found.txt")));
        box->button(QMessageBox::Ok)->click();
    }

    // The message column does double work: it is the expected text of the details and also tells
    // the test which failure to set up. In the rows with an earlier connection, the status and the
    // grey tone of a connected card must outlast the failed attempt.
    void failedAttemptsShowTheirMessageAndFreeTheButton_data() {
        QTest::addColumn<QString>("service");
        QTest::addColumn<bool>("connectedBefore");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("buttonTone");
        QTest::newRow("spotify refused")
            << "spotify" << false << "No se pudo conectar con Spotify: access_denied"
            << "No conectado" << button_tone::CONNECT;
        QTest::newRow("spotify reconnection refused")
            << "spotify" << true << "No se pudo conectar con Spotify: access_denied"
            << "✓ Conectado" << button_tone::GREY;
        QTest::newRow("tidal login failed") << "tidal" << false << "device login expired"
                                            << "No conectado" << button_tone::CONNECT;
        QTest::newRow("tidal not logged in after login")
            << "tidal" << false << "Sesión de Tidal no válida tras autenticación."
            << "No conectado" << button_tone::CONNECT;
        QTest::newRow("tidal reconnection failed") << "tidal" << true << "device login expired"
                                                   << "✓ Conectado" << button_tone::GREY;
    }
    // A failed attempt must change nothing but the message. What was there before the click, the
    // sessions and the state of "Continuar", is noted and compared afterwards, which also covers
    // reconnecting while a good session exists.
    void failedAttemptsShowTheirMessageAndFreeTheButton() {
        QFETCH(QString, service);
        QFETCH(bool, connectedBefore);
        QFETCH(QString, message);
        QFETCH(QString, status);
        QFETCH(QString, buttonTone);
        FakeEngine& engine = m_window->engine();
        engine.spotify = [](const std::string&, const FakeEngine::OnUrl&,
                            std::stop_token) -> listferry::SpotifySession {
            throw std::runtime_error("No se pudo conectar con Spotify: access_denied");
        };
        // In this row the TIDAL login itself succeeds and the check after it says that nobody is
        // logged in, so the screen must not take the session just returned. In the other rows the
        // login call throws.
        if (message.contains("no válida"))
            engine.tidal_logged_in = [](const listferry::TidalSession&) { return false; };
        else
            engine.tidal = [](const FakeEngine::OnUrl&, std::stop_token) -> listferry::TidalSession {
                throw std::runtime_error("device login expired");
            };
        // With an ID stored, a click on Spotify gets as far as the engine instead of stopping at
        // the missing ID.
        writeFile(".spotify_client_id", ID);
        m_window->open();
        if (connectedBefore) m_window->connectBoth();
        m_window->app().show(Screen::Auth);
        const bool continueBefore = m_window->find<QPushButton>("_continue_btn")->isEnabled();
        const listferry::SpotifySession spotifyBefore = m_window->app().app_state.spotify_session;
        const listferry::TidalSession tidalBefore = m_window->app().app_state.tidal_session;

        const QByteArray prefix = service.toLatin1();
        auto* button = m_window->find<QPushButton>(("_" + prefix + "_btn").constData());
        click(button);
        // A Spanish headline; the failure's own words are the technical details.
        auto* error = m_window->find<QLabel>("_error_lbl");
        QTRY_COMPARE(error->text(), service == "spotify" ? QStringLiteral("No se pudo conectar Spotify.")
                                                         : QStringLiteral("No se pudo conectar Tidal."));
        QCOMPARE(error->toolTip(), "Detalles técnicos: " + message);
        QTRY_VERIFY(button->isEnabled());
        // The text goes back to "Conectar" after a failure even when an earlier session is still
        // in use; the status and the tone are what show that it is.
        QCOMPARE(button->text(), service == "spotify" ? QStringLiteral("Conectar Spotify")
                                                      : QStringLiteral("Conectar Tidal"));
        QCOMPARE(toneOf(button), buttonTone);  // colours stay as they were
        QCOMPARE(m_window->find<QLabel>(("_" + prefix + "_status").constData())->text(), status);
        QCOMPARE(m_window->find<QLabel>("_error_link_lbl")->text(), QString());
        QCOMPARE(m_window->find<QPushButton>("_continue_btn")->isEnabled(), continueBefore);
        QVERIFY(m_window->app().app_state.spotify_session == spotifyBefore);
        QVERIFY(m_window->app().app_state.tidal_session == tidalBefore);
    }

    void spotifyAddressWithoutABrowserIsShownWholeToCopy() {
        const std::string address =
            "https://accounts.spotify.com/"
            "authorize?client_id=id&response_type=code&redirect_uri=http%3A%2F%2F"
            "127.0.0.1%3A8888%2Fcallback&code_challenge_method=S256&code_challenge=E9Melhoa2OwvFrEMTJguCHaoe"
            "K1t8URWbuGJSstw-cM&scope=playlist-read-private%20user-library-read&state=Zk3qT0yWm2pL8sVb";
        // The address is captured by value, since the lambda runs on a worker. Reporting it and
        // then waiting at the gate keeps the dialog open while its content is checked.
        m_window->engine().spotify = [this, address](const std::string&, const FakeEngine::OnUrl& on_url,
                                                     std::stop_token) {
            on_url(address);  // no browser started; the login waits for the user
            m_gate->wait();
            return fakeSpotifySession();
        };
        writeFile(".spotify_client_id", ID);
        m_window->open();
        click(m_window->find<QPushButton>("_spotify_btn"));
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = m_window->app().findChild<QDialog*>("spotify_url_dialog")) != nullptr);
        QTRY_VERIFY(dialog->isVisible());
        auto* entry = dialog->findChild<QLineEdit*>("_url_entry");
        QCOMPARE(entry->text(), QString::fromStdString(address));
        QVERIFY(entry->isReadOnly());
        QVERIFY(entry->isEnabled());  // selectable
        // Emptied first, so that the comparison cannot be satisfied by something copied earlier.
        QGuiApplication::clipboard()->clear();
        click(dialog->findChild<QPushButton*>("_copy_btn"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(address));
        QCOMPARE(m_window->find<QLabel>("_error_lbl")->text(), QString());

        // The user opened it by hand and authorised: the address is of no more use, and goes.
        QPointer<QDialog> watched(dialog);
        // The guarded pointer turns null when the dialog is destroyed, so the last check asks for
        // more than a hidden window. The plain pointer must not be used after the gate has opened.
        m_gate->open();
        QTRY_COMPARE(m_window->find<QLabel>("_spotify_status")->text(), QStringLiteral("✓ Conectado"));
        QTRY_VERIFY(watched.isNull());
    }

    void spotifyRefusalTextIsShownWithoutControlCharacters() {
        m_window->engine().spotify = [](const std::string&, const FakeEngine::OnUrl&,
                                        std::stop_token) -> listferry::SpotifySession {
            // The text contains a line end and an escape character. Both must reach the tooltip as
            // the replacement character U+FFFD, one for one, while the printable "[2J" after the
            // escape stays as ordinary text.
            throw std::runtime_error("No se pudo conectar con Spotify: access_denied: no\n\x1b[2Jway");
        };
        writeFile(".spotify_client_id", ID);
        m_window->open();
        click(m_window->find<QPushButton>("_spotify_btn"));
        QTRY_COMPARE(m_window->find<QLabel>("_error_lbl")->toolTip(),
                     QString::fromUtf8("Detalles técnicos: No se pudo conectar con Spotify: access_denied: "
                                       "no\uFFFD\uFFFD[2Jway"));
    }

    void storedTidalTokensConnectWithoutADialog() {
        m_window->open();
        click(m_window->find<QPushButton>("_tidal_btn"));
        QTRY_COMPARE(m_window->find<QLabel>("_tidal_status")->text(), QStringLiteral("✓ Conectado"));
        // The session is opened first and then checked for being logged in. No link was reported
        // in between, and the dialog and the browser depend on that link, so neither appears.
        QCOMPARE(m_window->engine().calls(),
                 (std::vector<std::string>{"open_tidal_session()", "check_login()"}));
        QVERIFY(m_window->app().findChild<QDialog*>("tidal_url_dialog") == nullptr);
        QVERIFY(m_browser->opened().empty());
    }

    // Reporting the link is separate from the end of the login: the dialog must open as soon as
    // the link arrives, while the call that reported it is still running.
    void deviceLoginShowsTheLinkInADialogUntilTheLoginEnds() {
        const std::string link = "https://link.tidal.com/ABCDE";
        m_window->engine().tidal = [this, link](const FakeEngine::OnUrl& on_url, std::stop_token) {
            on_url(link);  // returns at once; the login then waits for the user
            m_gate->wait();
            return fakeTidalSession();
        };
        m_window->open();
        click(m_window->find<QPushButton>("_tidal_btn"));
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = m_window->app().findChild<QDialog*>("tidal_url_dialog")) != nullptr);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Autorizar Tidal"));
        QCOMPARE(dialog->size(), QSize(480, 220));
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        auto* entry = dialog->findChild<QLineEdit*>("_url_entry");
        QCOMPARE(entry->text(), QString::fromStdString(link));
        QVERIFY(entry->isReadOnly());
        QTRY_COMPARE(m_browser->opened(), std::vector<std::string>{link});  // opened once on showing

        // The button opens the same link a second time, so the record holds it twice: once from
        // the dialog's appearance and once from the click.
        click(dialog->findChild<QPushButton*>("_open_btn"));
        QTRY_COMPARE(m_browser->opened(), (std::vector<std::string>{link, link}));

        QPointer<QDialog> watched(dialog);
        m_gate->open();  // the user authorised: the card connects and the dialog closes by itself
        QTRY_COMPARE(m_window->find<QLabel>("_tidal_status")->text(), QStringLiteral("✓ Conectado"));
        QTRY_VERIFY(watched.isNull());
    }

    // However the device login ends, its dialog goes; a failure shows on the screen with its help.
    void theDeviceLoginDialogClosesWhenTheLoginFails() {
        // Fails with the login's own error type after the link was shown. The help text expected
        // below belongs to that kind of failure and not to the general one.
        m_window->engine().tidal = [this](const FakeEngine::OnUrl& on_url,
                                          std::stop_token) -> listferry::TidalSession {
            on_url("https://link.tidal.com/ABCDE");
            m_gate->wait();
            throw listferry::tidal::LoginError("the TIDAL login expired before it was confirmed");
        };
        m_window->open();
        click(m_window->find<QPushButton>("_tidal_btn"));
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = m_window->app().findChild<QDialog*>("tidal_url_dialog")) != nullptr);
        QPointer<QDialog> watched(dialog);
        m_gate->open();
        QTRY_VERIFY(watched.isNull());
        // Compared without waiting: by the time the dialog is gone, the failure must already be on
        // the screen.
        QCOMPARE(m_window->find<QLabel>("_error_lbl")->text(), QStringLiteral("No se pudo conectar Tidal."));
        QVERIFY(m_window->find<QLabel>("_error_help_lbl")->text().contains("Tidal caducó o fue rechazado"));
        QCOMPARE(m_window->find<QPushButton>("_tidal_btn")->text(), QStringLiteral("Conectar Tidal"));
    }

    // Closing the device-login dialog in any way but "Cerrar (ya autoricé)" stops the login's wait, and
    // the screen is as before the attempt: no error, the card free to connect again.
    void cancellingTheDeviceLoginStopsItsWait_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("Cancelar") << "Cancelar";
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("the frame's close button") << "frame";
    }
    // The login is still waiting when the dialog is closed, and the flag that would confirm it is
    // left unset. The attempt must therefore end by the stop request, and a cancellation must not
    // be shown as an error.
    void cancellingTheDeviceLoginStopsItsWait() {
        QFETCH(QString, way);
        auto released = std::make_shared<std::atomic<bool>>(false);
        m_window->engine().tidal = waitingDeviceLogin(released);
        m_window->open();
        auto* button = m_window->find<QPushButton>("_tidal_btn");
        click(button);
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = m_window->app().findChild<QDialog*>("tidal_url_dialog")) != nullptr);
        QTRY_VERIFY(dialog->isVisible());
        QPointer<QDialog> watched(dialog);
        if (way == "Cancelar") {
            auto* cancel = dialog->findChild<QPushButton*>("_cancel_btn");
            QVERIFY(cancel != nullptr);
            QCOMPARE(cancel->text(), QStringLiteral("Cancelar"));
            click(cancel);
        } else if (way == "Escape") {
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else {
            // close() takes the path of the window's own close button, which for a QDialog ends in
            // a rejection like Escape.
            dialog->close();
        }
        QTRY_VERIFY(watched.isNull());
        QTRY_VERIFY(button->isEnabled());
        QCOMPARE(button->text(), QStringLiteral("Conectar Tidal"));
        QCOMPARE(m_window->find<QLabel>("_tidal_status")->text(), QStringLiteral("No conectado"));
        QCOMPARE(m_window->find<QLabel>("_error_lbl")->text(), QString());
        QVERIFY(m_window->app().app_state.tidal_session == nullptr);
        WAIT_FOR_WORKERS();  // the worker has ended: its wait stopped
    }

    // The counterpart of cancelling: this button closes the dialog but must not ask the login to
    // stop. Had it done so, the fake login would end as cancelled and the card would not become
    // connected.
    void closingAfterAuthorisingKeepsWaitingForTheService() {
        auto released = std::make_shared<std::atomic<bool>>(false);
        m_window->engine().tidal = waitingDeviceLogin(released);
        m_window->open();
        click(m_window->find<QPushButton>("_tidal_btn"));
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = m_window->app().findChild<QDialog*>("tidal_url_dialog")) != nullptr);
        QPointer<QDialog> watched(dialog);
        click(dialog->findChild<QPushButton*>("_close_btn"));
        QTRY_VERIFY(watched.isNull());
        // Set only after the dialog has gone, which proves that the login was still waiting
        // without it.
        released->store(true);  // the service confirms at its next poll
        QTRY_COMPARE(m_window->find<QLabel>("_tidal_status")->text(), QStringLiteral("✓ Conectado"));
    }

    void aRedrawFreesAConnectingButtonAndTheResultStillArrives() {
        m_window->engine().tidal = [this](const FakeEngine::OnUrl&, std::stop_token) {
            m_gate->wait();
            return fakeTidalSession();
        };
        m_window->open();
        auto* button = m_window->find<QPushButton>("_tidal_btn");
        click(button);
        QCOMPARE(button->text(), QStringLiteral("Conectando…"));
        // Showing the screen again draws the buttons from the sessions alone, and an attempt under
        // way is not one yet, so the button is free again. The attempt itself goes on, and its
        // result is still applied to the card.
        m_window->app().show(Screen::Auth);
        QCOMPARE(button->text(), QStringLiteral("Conectar Tidal"));
        QVERIFY(button->isEnabled());
        m_gate->open();
        QTRY_COMPARE(m_window->find<QLabel>("_tidal_status")->text(), QStringLiteral("✓ Conectado"));
    }

    void bothConnectedLeadsToTheSyncOptions() {
        m_window->open();
        // The ID is typed but not saved by hand: connecting saves it as its first step.
        QTest::keyClicks(m_window->find<QLineEdit>("_cid_entry"), QString::fromStdString(ID));
        click(m_window->find<QPushButton>("_spotify_btn"));
        click(m_window->find<QPushButton>("_tidal_btn"));
        auto* next = m_window->find<QPushButton>("_continue_btn");
        // The two logins finish independently, and the button becomes enabled after whichever is
        // later.
        QTRY_VERIFY(next->isEnabled());
        QCOMPARE(next->text(), QStringLiteral("Continuar →"));
        click(next);
        QCOMPARE(m_window->app().currentScreen(), Screen::SyncOptions);
    }

    void longErrorsWrapWithinTheirWidth() {
        m_window->engine().tidal = [](const FakeEngine::OnUrl&, std::stop_token) -> listferry::TidalSession {
            std::string words;
            // Gives "palabra0 " to "palabra39 ", far wider than the 640 pixels allowed. The wait
            // below looks for the last word, so the details must hold the whole text and not a
            // shortened one.
            for (int i = 0; i < 40; ++i) words += "palabra" + std::to_string(i) + " ";
            throw std::runtime_error(words);
        };
        m_window->open();
        click(m_window->find<QPushButton>("_tidal_btn"));
        // The long words are the technical details; what the screen shows wraps within its width.
        auto* error = m_window->find<QLabel>("_error_lbl");
        auto* help = m_window->find<QLabel>("_error_help_lbl");
        QTRY_VERIFY(error->toolTip().contains("palabra39"));
        for (QLabel* label : {error, help}) {
            QVERIFY(label->wordWrap());
            // Waited for, because the layout may follow the new text only once events have been
            // handled.
            QTRY_VERIFY(label->width() <= 640);
            // An alignment holds a vertical part as well, so the horizontal one is masked out
            // before the comparison.
            QCOMPARE(label->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
        }
        QVERIFY(help->height() > help->fontMetrics().height());  // several lines
    }

    // "Continuar →" looks disabled until both services are connected, and says what is missing.
    void continueSaysWhatIsMissingWhileDisabled_data() {
        QTest::addColumn<bool>("spotify");
        QTest::addColumn<bool>("tidal");
        QTest::addColumn<QString>("tip");  // empty: enabled, no tip
        QTest::newRow("neither") << false << false << "Conecta Spotify y Tidal para continuar";
        QTest::newRow("only TIDAL") << false << true << "Conecta Spotify para continuar";
        QTest::newRow("only Spotify") << true << false << "Conecta Tidal para continuar";
        QTest::newRow("both") << true << true << QString();
    }
    void continueSaysWhatIsMissingWhileDisabled() {
        QFETCH(bool, spotify);
        QFETCH(bool, tidal);
        QFETCH(QString, tip);
        m_window->open();
        auto* next = m_window->find<QPushButton>("_continue_btn");
        // Taken while nothing is connected yet: the pixel ten from the left at half height stands
        // for the button's background. The row with both services compares it with the same spot
        // once enabled.
        const QColor disabledColour = next->grab().toImage().pixelColor(10, next->height() / 2);
        // The sessions are set directly, without a login, so the button is tested on the state
        // alone; the next showing of the screen is what makes it look at them.
        if (spotify) m_window->app().app_state.spotify_session = fakeSpotifySession();
        if (tidal) m_window->app().app_state.tidal_session = fakeTidalSession();
        m_window->app().show(Screen::Auth);
        // The empty tip doubles as the sign for enabled: a button that can be pressed has nothing
        // missing to name.
        QCOMPARE(next->isEnabled(), tip.isEmpty());
        QCOMPARE(next->toolTip(), tip);
        QCOMPARE(next->cursor().shape(), Qt::ArrowCursor);
        if (tip.isEmpty()) {  // enabled: another background than while disabled
            const QColor enabledColour = next->grab().toImage().pixelColor(10, next->height() / 2);
            QVERIFY2(enabledColour != disabledColour, qPrintable(enabledColour.name()));
        }
    }

    void redirectAddressIsShownToCopy() {
        m_window->open();
        auto* address = m_window->find<QLineEdit>("_redirect_entry");
        QCOMPARE(address->text(), QString::fromStdString(REDIRECT));
        QVERIFY(address->isReadOnly());
        QVERIFY(address->isEnabled());  // selectable
        auto* copy = m_window->find<QPushButton>("_copy_redirect_btn");
        QCOMPARE(copy->text(), QStringLiteral("Copiar"));
        // Starts from an empty clipboard, so the address found there afterwards must come from
        // this click.
        QGuiApplication::clipboard()->clear();
        click(copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(REDIRECT));
        QCOMPARE(copy->text(), QStringLiteral("✓ Copiada"));
        // The next action gives the button its text back.
        QTest::keyClicks(m_window->find<QLineEdit>("_cid_entry"), "a");
        QCOMPARE(copy->text(), QStringLiteral("Copiar"));
        // Copies again to get the "✓ Copiada" text back, then checks a second kind of action:
        // starting a login must reset it just as typing does.
        click(copy);
        click(m_window->find<QPushButton>("_tidal_btn"));
        QCOMPARE(copy->text(), QStringLiteral("Copiar"));
    }

    // "Conectar Spotify" with a typed ID that differs from the stored one saves it first; one that is
    // not well formed starts no login and keeps the stored one.
    void connectingSpotifySavesATypedIdFirst_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("logsIn");
        QTest::newRow("well formed") << QString::fromStdString(ID) << true;
        QTest::newRow("too short") << QStringLiteral("0f1e2d") << false;
    }
    // The good row must replace the stored ID and log in with the new one; the bad row must do
    // neither. Checking the file in both shows that the form is tested before anything is written.
    void connectingSpotifySavesATypedIdFirst() {
        QFETCH(QString, typed);
        QFETCH(bool, logsIn);
        writeFile(".spotify_client_id", OTHER_ID);
        m_window->open();
        auto* cid = m_window->find<QLineEdit>("_cid_entry");
        // The field was filled from the store on opening. Without clearing it, the typed
        // characters would be added to the 32 already there.
        cid->clear();
        QTest::keyClicks(cid, typed);
        click(m_window->find<QPushButton>("_spotify_btn"));
        // Read straight after the click, without waiting: the ID is saved as part of the click,
        // ahead of the login's result.
        QCOMPARE(readFile(".spotify_client_id"), logsIn ? typed.toStdString() : OTHER_ID);
        if (logsIn) {
            QTRY_COMPARE(m_window->find<QLabel>("_spotify_status")->text(), QStringLiteral("✓ Conectado"));
            QCOMPARE(m_window->engine().calls(),
                     std::vector<std::string>{"open_spotify_session_gui(" + ID + ", " + REDIRECT + ")"});
        } else {
            QCOMPARE(m_window->find<QLabel>("_cid_status")->text(),
                     QStringLiteral("El Client ID debe tener 32 caracteres hexadecimales (0-9, a-f); este "
                                    "tiene 6."));
            QCOMPARE(m_window->find<QPushButton>("_spotify_btn")->text(), QStringLiteral("Conectar Spotify"));
            // The refusal comes from the same check as "Guardar" uses, with its message by the
            // field, and no login call reaches the engine.
            QVERIFY(m_window->engine().calls().empty());
        }
    }

    // Enter presses the focused button; elsewhere (but in the Client ID field) it presses "Continuar →"
    // once that is enabled.
    void enterPressesTheFocusedButtonOrContinues() {
        // The stored ID is left alone by the keys sent here; the Spotify session is set directly
        // further down, so TIDAL is the one login that Enter starts.
        writeFile(".spotify_client_id", ID);
        m_window->open();
        activate();
        auto* tidalButton = m_window->find<QPushButton>("_tidal_btn");
        tidalButton->setFocus();
        QTRY_VERIFY(tidalButton->hasFocus());
        QTest::keyClick(tidalButton, Qt::Key_Return);
        QTRY_COMPARE(m_window->find<QLabel>("_tidal_status")->text(), QStringLiteral("✓ Conectado"));

        auto* address = m_window->find<QLineEdit>("_redirect_entry");
        address->setFocus();
        QTRY_VERIFY(address->hasFocus());
        QTest::keyClick(address, Qt::Key_Return);  // "Continuar →" is still disabled: nothing happens
        QCOMPARE(m_window->app().currentScreen(), Screen::Auth);
        // Sets the missing session and draws the screen again, which enables "Continuar →". The
        // same key on the same field, which did nothing before, now moves on to the next screen.
        m_window->app().app_state.spotify_session = fakeSpotifySession();
        m_window->app().show(Screen::Auth);
        QTest::keyClick(address, Qt::Key_Return);
        QCOMPARE(m_window->app().currentScreen(), Screen::SyncOptions);
    }

    // Tab visits the screen's controls in reading order, and nothing else.
    void tabFollowsTheReadingOrder_data() {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("order");
        // The part common to all rows, with both disconnect buttons because the test connects both
        // services. The error area comes between the cards and "Continuar →". No run is recorded,
        // so the history link is not among the stops.
        const QStringList box{"_cid_entry",         "_save_btn",
                              "_clear_btn",         "_redirect_entry",
                              "_copy_redirect_btn", "_help_link",
                              "_spotify_btn",       "_spotify_disconnect_btn",
                              "_tidal_btn",         "_tidal_disconnect_btn"};
        QTest::newRow("no error") << "" << box + QStringList{"_continue_btn", "_about_link"};
        // Here no ID is stored, so the click is refused by the screen itself and shows the help
        // link. In the last row the engine's network failure brings the sentence with advice
        // instead, and the two never stand together in these lists.
        QTest::newRow("an error with its help link")
            << "no Client ID"
            << box + QStringList{"_error_lbl", "_error_link_lbl", "_continue_btn", "_about_link"};
        QTest::newRow("an error with what to do")
            << "no network"
            << box + QStringList{"_error_lbl", "_error_help_lbl", "_continue_btn", "_about_link"};
    }
    // Walks the tab chain from the Client ID field until it comes round again, noting the names on
    // the way, and compares the whole list. An extra stop, a missing one and a wrong order all
    // fail.
    void tabFollowsTheReadingOrder() {
        QFETCH(QString, error);
        QFETCH(QStringList, order);
        // Set for every row, but reached only in the one that stores an ID; without an ID the
        // attempt ends before the engine.
        m_window->engine().spotify = [](const std::string&, const FakeEngine::OnUrl&,
                                        std::stop_token) -> listferry::SpotifySession {
            throw listferry::http::RequestError("no answer", listferry::http::TransportError::dns,
                                                std::nullopt);
        };
        if (error == "no network") writeFile(".spotify_client_id", ID);
        m_window->open();
        activate();
        m_window->connectBoth();
        m_window->app().show(Screen::Auth);
        if (!error.isEmpty()) {
            click(m_window->find<QPushButton>("_spotify_btn"));
            QTRY_VERIFY(!m_window->find<QLabel>("_error_lbl")->text().isEmpty());
            QTRY_VERIFY(m_window->find<QPushButton>("_spotify_btn")->isEnabled());
            // The sessions are set and the screen is drawn once more, so that the disconnect
            // buttons and "Continuar →" take part in the order. The error must stay visible
            // through this redraw, as its labels are expected among the stops.
            m_window->connectBoth();
            m_window->app().show(Screen::Auth);
        }
        auto* first = m_window->find<QLineEdit>("_cid_entry");
        first->setFocus();
        QTRY_VERIFY(first->hasFocus());
        QStringList visited{first->objectName()};
        // The longest list has 14 stops, so 20 steps are enough for a full round, and the limit
        // ends the loop if the focus does not return to the start.
        for (int i = 0; i < 20; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (QApplication::focusWidget() == first) break;
            visited << QApplication::focusWidget()->objectName();
        }
        QVERIFY2(visited == order, qPrintable(visited.join(", ")));
    }

    void helpLinkIsShownWholeAndOpensByKeyboard() {
        m_window->open();
        activate();
        auto* link = m_window->find<LinkLabel>("_help_link");
        // U+2026 is the ellipsis, the sign of a text cut to fit. The width check after it catches
        // a text that is complete but clipped by too narrow a label.
        QVERIFY2(!link->text().contains(QChar(0x2026)), qPrintable(link->text()));
        QVERIFY2(link->width() >= link->fontMetrics().horizontalAdvance(link->text()),
                 qPrintable(QString::number(link->width())));
        QCOMPARE(link->toolTip(), "Abre en el navegador: https://" + HELP);
        link->setFocus();
        QTRY_VERIFY(link->hasFocus());
        // Return and Space each have to open the page once, which makes the two entries expected
        // below.
        QTest::keyClick(link, Qt::Key_Return);
        QTest::keyClick(link, Qt::Key_Space);
        const std::vector<std::string> expected(2, "https://" + HELP.toStdString());
        QTRY_COMPARE(m_browser->opened(), expected);
    }

    // Every control of the screen and of both login dialogs has a name that a screen reader says.
    void everyControlHasASpanishAccessibleName() {
        // Both logins report an address and then wait at the gate, so both dialogs exist at the
        // same time and can be gone through together with the screen.
        m_window->engine().spotify = [this](const std::string&, const FakeEngine::OnUrl& on_url,
                                            std::stop_token) {
            on_url("https://accounts.spotify.com/authorize?client_id=x");
            m_gate->wait();
            return fakeSpotifySession();
        };
        m_window->engine().tidal = [this](const FakeEngine::OnUrl& on_url, std::stop_token) {
            on_url("https://link.tidal.com/ABCDE");
            m_gate->wait();
            return fakeTidalSession();
        };
        writeFile(".spotify_client_id", ID);
        m_window->open();
        click(m_window->find<QPushButton>("_spotify_btn"));
        click(m_window->find<QPushButton>("_tidal_btn"));
        QDialog* spotifyDialog = nullptr;
        QDialog* tidalDialog = nullptr;
        QTRY_VERIFY((spotifyDialog = m_window->app().findChild<QDialog*>("spotify_url_dialog")) != nullptr);
        QTRY_VERIFY((tidalDialog = m_window->app().findChild<QDialog*>("tidal_url_dialog")) != nullptr);
        const QList<QWidget*> places{m_window->app().frame(Screen::Auth), spotifyDialog, tidalDialog};
        int controls = 0;
        for (QWidget* place : places) {
            for (QWidget* widget : place->findChildren<QWidget*>()) {
                // Skips what Tab does not reach, and what lies in another window than the place
                // being examined: a dialog can be a child of the screen's widgets and would
                // otherwise be counted twice.
                if ((widget->focusPolicy() & Qt::TabFocus) == 0 || widget->window() != place->window())
                    continue;
                ++controls;
                QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(widget->objectName()));
            }
        }
        QVERIFY(controls >= 15);  // the screen's twelve (error labels included) and the dialogs'
        QCOMPARE(m_window->find<QLineEdit>("_cid_entry")->accessibleName(),
                 QStringLiteral("Client ID de Spotify"));
    }

    // A failure shows with a sentence on what to do under it; both wrap and can be selected and copied.
    void failuresShowWithTheirHelp() {
        // Builds the failure in two layers: the port's error is thrown first and then wrapped in
        // the general login error. The advice has to come from the inner one, while the details
        // begin with the words of the outer one.
        m_window->engine().spotify = [](const std::string&, const FakeEngine::OnUrl&,
                                        std::stop_token) -> listferry::SpotifySession {
            try {
                throw listferry::spotify::AddressInUse(
                    "cannot listen for Spotify's answer on 127.0.0.1:8888: the address is in use by another "
                    "program",
                    8888);
            } catch (const listferry::spotify::OAuthError& failure) {
                // throw_with_nested() takes along the exception being handled, so it has to be
                // called inside the handler. The inner exception keeps its full type and its port,
                // although it is caught here as the more general error.
                std::throw_with_nested(listferry::auth::SpotifyLoginFailed(
                    listferry::auth::SpotifyLoginFailed::Reason::refused, failure.what()));
            }
        };
        writeFile(".spotify_client_id", ID);
        m_window->open();
        activate();
        click(m_window->find<QPushButton>("_spotify_btn"));
        auto* error = m_window->find<QLabel>("_error_lbl");
        auto* help = m_window->find<QLabel>("_error_help_lbl");
        // The port's failure in Spanish, with what to do; the engine's English only in the details.
        QTRY_COMPARE(error->text(), QStringLiteral("No se pudo conectar Spotify."));
        QVERIFY2(help->text().contains("puerto 8888"), qPrintable(help->text()));
        QVERIFY(error->toolTip().startsWith(
            "Detalles técnicos: the Spotify login was refused: cannot listen for Spotify's answer"));
        for (QLabel* label : {error, help}) {
            QVERIFY(label->isVisible());
            QVERIFY(label->wordWrap());
            const Qt::TextInteractionFlags selectable =
                Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
            // Other interaction flags may be set too, so only the two for selecting are compared,
            // and both must be there.
            QCOMPARE(label->textInteractionFlags() & selectable, selectable);
        }
        // Selected by keyboard and copied.
        error->setFocus();
        QTRY_VERIFY(error->hasFocus());
        // Ctrl+A selects the whole text only when the label takes part in selection by keyboard,
        // which the flag checked above allows.
        QTest::keyClick(error, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(error->selectedText(), error->text());

        // A failure without known help leaves no old help behind.
        m_window->engine().tidal = [](const FakeEngine::OnUrl&, std::stop_token) -> listferry::TidalSession {
            // A plain exception without a type that the advice could be chosen by. The general
            // sentence must replace the one about the port, which would otherwise stand under a
            // TIDAL failure.
            throw std::runtime_error("something else");
        };
        click(m_window->find<QPushButton>("_tidal_btn"));
        QTRY_COMPARE(error->toolTip(), QStringLiteral("Detalles técnicos: something else"));
        QCOMPARE(error->text(), QStringLiteral("No se pudo conectar Tidal."));
        QVERIFY2(help->text().startsWith(QStringLiteral("Ocurrió un error inesperado.")),
                 qPrintable(help->text()));
    }

    // The screen still fits a 720-pixel-high window: no scrolling, also with a long error and its help.
    void theScreenFitsTheWindowHeight() {
        m_window->engine().tidal = [](const FakeEngine::OnUrl&, std::stop_token) -> listferry::TidalSession {
            throw listferry::http::RequestError(
                "POST https://auth.tidal.com/v1/oauth2/device_authorization: Could not resolve host: "
                "auth.tidal.com (the network may be down, or a proxy or firewall blocks it)",
                listferry::http::TransportError::dns, std::nullopt);
        };
        m_window->open();
        // Makes sure that the window has the height the test is about; in a taller one, having
        // nothing to scroll would prove little.
        QCOMPARE(m_window->app().height(), 720);
        auto* scroll = m_window->find<QScrollArea>("auth_scroll");
        // A scroll bar with the maximum 0 has nothing to scroll. It is waited for because the
        // layout may need a few events to settle.
        QTRY_COMPARE(scroll->verticalScrollBar()->maximum(), 0);
        click(m_window->find<QPushButton>("_tidal_btn"));
        // The screen grows with the advice, so the second look at the scroll bar comes after the
        // advice is there.
        QTRY_VERIFY(!m_window->find<QLabel>("_error_help_lbl")->text().isEmpty());
        QTRY_COMPARE(scroll->verticalScrollBar()->maximum(), 0);
    }

private:
    // Makes the window the active one, so that it has the keyboard focus.
    void activate() {
        QApplication::setActiveWindow(&m_window->app());
        // Activation is granted by the window system and may take a moment. Tests that check or
        // move the focus call this right after opening the window.
        QVERIFY(QTest::qWaitForWindowActive(&m_window->app()));
    }

    // A device login that shows its link, then waits (as the real one polls) until it is stopped,
    // failing as cancelled, or `released`, connecting.
    static std::function<listferry::TidalSession(const FakeEngine::OnUrl&, std::stop_token)>
    waitingDeviceLogin(std::shared_ptr<std::atomic<bool>> released) {
        // Runs on a worker and is ended from the test's thread, through the stop token or the
        // shared flag. It holds its own reference to the flag, so the flag lives as long as the
        // fake login does.
        return [released](const FakeEngine::OnUrl& on_url, const std::stop_token& stop) {
            on_url("https://link.tidal.com/ABCDE");
            // After 20 seconds the wait ends by itself and the login returns a session, so a test
            // that neither stops nor releases it cannot hold a worker for good.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!stop.stop_requested() && !released->load() && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // A stop request is looked at first, so when both have come the login counts as
            // cancelled and not as connected.
            if (stop.stop_requested()) throw listferry::tidal::LoginCancelled();
            return fakeTidalSession();
        };
    }

    // Declared before the window, so that even in the destructor the window would go first, in the
    // same order as in cleanup().
    std::unique_ptr<BrowserRecorder> m_browser;
    std::unique_ptr<WindowFixture> m_window;
    std::unique_ptr<Gate> m_gate;  // holds the fake engine's slow entries
};

// Makes the main() with the application object and runs the tests. The class has its Q_OBJECT in a
// source file, so the generated code must be included here, after the class.
QTEST_MAIN(TestAuthView)
#include "auth_view_test.moc"
