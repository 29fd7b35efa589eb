// The connection screen: the Client ID box, the two service cards through every state, the error
// area and its help link, and the Spotify and TIDAL authorisation dialogs.
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "gui/app.h"
#include "gui/look.h"
#include "gui/views/auth.h"
#include "gui_test_support.h"
#include "platform/tidal/failures.h"

using namespace listferry::gui;
using namespace listferry::gui::testing;

namespace {

const QString HELP = QString::fromLatin1(CLIENT_ID_HELP_ADDRESS);
const std::string REDIRECT = "http://127.0.0.1:8888/callback";

}  // namespace

class TestAuthView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qApp->setQuitOnLastWindowClosed(false); }
    void init() {
        m_browser = std::make_unique<BrowserRecorder>();
        m_window = std::make_unique<WindowFixture>();
        m_gate = std::make_unique<Gate>();
    }
    void cleanup() {
        m_gate->open();
        WAIT_FOR_WORKERS();
        m_window.reset();
        m_browser.reset();
    }

    void startFillsTheEntryFromTheStore_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("status");
        QTest::newRow("nothing stored") << QString() << QString() << QString();
        QTest::newRow("stored with a line end") << "abc123\n  "
                                                << "abc123"
                                                << "✓ Client ID guardado";
    }
    void startFillsTheEntryFromTheStore() {
        QFETCH(QString, stored);
        QFETCH(QString, entry);
        QFETCH(QString, status);
        if (!stored.isNull()) writeFile(".spotify_client_id", stored.toStdString());
        m_window->open();
        auto* cid = m_window->find<QLineEdit>("_cid_entry");
        QCOMPARE(cid->text(), entry);
        QCOMPARE(cid->placeholderText(), QStringLiteral("Pega aquí tu Client ID de Spotify…"));
        QCOMPARE(m_window->find<QLabel>("_cid_status")->text(), status);
        if (!status.isEmpty()) QCOMPARE(toneOf(m_window->find<QLabel>("_cid_status")), QString(tone::GREEN));
    }

    void saveStoresTheTrimmedIdOrRefusesBlank_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("statusTone");
        QTest::addColumn<QString>("file");  // null: no file written
        QTest::newRow("id with blanks around") << "  0f1e2d  "
                                               << "✓ Guardado" << tone::GREEN << "0f1e2d";
        QTest::newRow("blanks only") << "   "
                                     << "Introduce un Client ID válido" << tone::RED << QString();
        QTest::newRow("empty") << ""
                               << "Introduce un Client ID válido" << tone::RED << QString();
    }
    void saveStoresTheTrimmedIdOrRefusesBlank() {
        QFETCH(QString, typed);
        QFETCH(QString, status);
        QFETCH(QString, statusTone);
        QFETCH(QString, file);
        m_window->open();
        m_window->connectBoth();
        auto* cid = m_window->find<QLineEdit>("_cid_entry");
        QTest::keyClicks(cid, typed);
        click(m_window->find<QPushButton>("_save_btn"));
        QCOMPARE(m_window->find<QLabel>("_cid_status")->text(), status);
        QCOMPARE(toneOf(m_window->find<QLabel>("_cid_status")), statusTone);
        QCOMPARE(cid->text(), typed);  // the entry keeps what was typed
        QCOMPARE(std::filesystem::exists(".spotify_client_id"), !file.isNull());
        if (!file.isNull()) QCOMPARE(QString::fromStdString(readFile(".spotify_client_id")), file);
        // Saving drops the Spotify session; a refused save keeps it.
        QCOMPARE(m_window->app().app_state.spotify_session == nullptr, !file.isNull());
    }

    void saveAndClearDropOnlyTheSpotifySession_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("statusTone");
        QTest::newRow("Guardar") << "_save_btn"
                                 << "✓ Guardado" << tone::GREEN;
        QTest::newRow("Borrar") << "_clear_btn"
                                << "Client ID eliminado" << tone::GREY_TEXT;
    }
    void saveAndClearDropOnlyTheSpotifySession() {
        QFETCH(QString, button);
        QFETCH(QString, status);
        QFETCH(QString, statusTone);
        writeFile(".spotify_client_id", "old-id");
        m_window->open();
        m_window->connectBoth();
        m_window->app().show(Screen::Auth);
        QVERIFY(m_window->find<QPushButton>("_continue_btn")->isEnabled());

        click(m_window->find<QPushButton>(button.toLatin1().constData()));
        QCOMPARE(m_window->find<QLabel>("_cid_status")->text(), status);
        QCOMPARE(toneOf(m_window->find<QLabel>("_cid_status")), statusTone);
        QCOMPARE(m_window->find<QLabel>("_spotify_status")->text(), QStringLiteral("No conectado"));
        QCOMPARE(m_window->find<QPushButton>("_spotify_btn")->text(), QStringLiteral("Conectar Spotify"));
        QCOMPARE(m_window->find<QLabel>("_tidal_status")->text(), QStringLiteral("✓ Conectado"));
        QVERIFY(!m_window->find<QPushButton>("_continue_btn")->isEnabled());
        QVERIFY(m_window->app().app_state.tidal_session != nullptr);
        if (button == "_clear_btn") {
            QCOMPARE(m_window->find<QLineEdit>("_cid_entry")->text(), QString());
            QVERIFY(!std::filesystem::exists(".spotify_client_id"));
        }
    }

    void aSaveThatCannotWriteSaysSo() {
        std::filesystem::create_directory(".spotify_client_id");  // a directory cannot be written as a file
        m_window->open();
        m_window->connectBoth();
        QTest::keyClicks(m_window->find<QLineEdit>("_cid_entry"), "abc");
        click(m_window->find<QPushButton>("_save_btn"));
        auto* status = m_window->find<QLabel>("_cid_status");
        QVERIFY2(status->text().startsWith("No se pudo guardar el Client ID"), qPrintable(status->text()));
        QCOMPARE(toneOf(status), QString(tone::RED));
        QVERIFY(m_window->app().app_state.spotify_session != nullptr);
    }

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
        const std::vector<std::string> expected(2, "https://" + HELP.toStdString());
        QTRY_COMPARE(m_browser->opened(), expected);
    }

    void spotifyAttemptUsesTheTypedIdAndConnects() {
        writeFile(".spotify_client_id", "stored-id");
        m_window->engine().spotify = [this](const std::string&, const FakeEngine::OnUrl&) {
            m_gate->wait();
            return fakeSpotifySession();
        };
        m_window->open();
        m_window->find<QLabel>("_error_lbl")->setText("an old message");
        auto* cid = m_window->find<QLineEdit>("_cid_entry");
        cid->setText(QStringLiteral("  typed-id "));
        auto* button = m_window->find<QPushButton>("_spotify_btn");
        click(button);
        QCOMPARE(button->text(), QStringLiteral("Conectando…"));
        QVERIFY(!button->isEnabled());
        QCOMPARE(m_window->find<QLabel>("_error_lbl")->text(), QString());
        QTRY_COMPARE(m_gate->waiting(), 1);
        QCOMPARE(m_window->engine().calls(),
                 std::vector<std::string>{"open_spotify_session_gui(typed-id, " + REDIRECT + ")"});

        m_gate->open();
        QTRY_COMPARE(m_window->find<QLabel>("_spotify_status")->text(), QStringLiteral("✓ Conectado"));
        QCOMPARE(toneOf(m_window->find<QLabel>("_spotify_status")), QString(tone::GREEN));
        QCOMPARE(button->text(), QStringLiteral("Reconectar"));
        QCOMPARE(toneOf(button), QString(button_tone::GREY));
        QVERIFY(button->isEnabled());
        QVERIFY(m_window->app().app_state.spotify_session != nullptr);
        QVERIFY(!m_window->find<QPushButton>("_continue_btn")->isEnabled());  // TIDAL still missing
    }

    void failedAttemptsShowTheirMessageAndFreeTheButton_data() {
        QTest::addColumn<QString>("service");
        QTest::addColumn<bool>("connectedBefore");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("buttonTone");
        QTest::newRow("spotify refused")
            << "spotify" << false << "Error Spotify: No se pudo conectar con Spotify: access_denied"
            << "No conectado" << button_tone::CONNECT;
        QTest::newRow("spotify reconnection refused")
            << "spotify" << true << "Error Spotify: No se pudo conectar con Spotify: access_denied"
            << "✓ Conectado" << button_tone::GREY;
        QTest::newRow("tidal login failed") << "tidal" << false << "Error Tidal: device login expired"
                                            << "No conectado" << button_tone::CONNECT;
        QTest::newRow("tidal not logged in after login")
            << "tidal" << false << "Error Tidal: Sesión de Tidal no válida tras autenticación."
            << "No conectado" << button_tone::CONNECT;
        QTest::newRow("tidal reconnection failed") << "tidal" << true << "Error Tidal: device login expired"
                                                   << "✓ Conectado" << button_tone::GREY;
    }
    void failedAttemptsShowTheirMessageAndFreeTheButton() {
        QFETCH(QString, service);
        QFETCH(bool, connectedBefore);
        QFETCH(QString, message);
        QFETCH(QString, status);
        QFETCH(QString, buttonTone);
        FakeEngine& engine = m_window->engine();
        engine.spotify = [](const std::string&, const FakeEngine::OnUrl&) -> listferry::SpotifySession {
            throw std::runtime_error("No se pudo conectar con Spotify: access_denied");
        };
        if (message.contains("no válida"))
            engine.tidal_logged_in = [](const listferry::TidalSession&) { return false; };
        else
            engine.tidal = [](const FakeEngine::OnUrl&, std::stop_token) -> listferry::TidalSession {
                throw std::runtime_error("device login expired");
            };
        writeFile(".spotify_client_id", "id");
        m_window->open();
        if (connectedBefore) m_window->connectBoth();
        m_window->app().show(Screen::Auth);
        const bool continueBefore = m_window->find<QPushButton>("_continue_btn")->isEnabled();
        const listferry::SpotifySession spotifyBefore = m_window->app().app_state.spotify_session;
        const listferry::TidalSession tidalBefore = m_window->app().app_state.tidal_session;

        const QByteArray prefix = service.toLatin1();
        auto* button = m_window->find<QPushButton>(("_" + prefix + "_btn").constData());
        click(button);
        QTRY_COMPARE(m_window->find<QLabel>("_error_lbl")->text(), message);
        QTRY_VERIFY(button->isEnabled());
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
        m_window->engine().spotify = [this, address](const std::string&, const FakeEngine::OnUrl& on_url) {
            on_url(address);  // no browser started; the login waits for the user
            m_gate->wait();
            return fakeSpotifySession();
        };
        writeFile(".spotify_client_id", "id");
        m_window->open();
        click(m_window->find<QPushButton>("_spotify_btn"));
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = m_window->app().findChild<QDialog*>("spotify_url_dialog")) != nullptr);
        QTRY_VERIFY(dialog->isVisible());
        auto* entry = dialog->findChild<QLineEdit*>("_url_entry");
        QCOMPARE(entry->text(), QString::fromStdString(address));
        QVERIFY(entry->isReadOnly());
        QVERIFY(entry->isEnabled());  // selectable
        QGuiApplication::clipboard()->clear();
        click(dialog->findChild<QPushButton*>("_copy_btn"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(address));
        QCOMPARE(m_window->find<QLabel>("_error_lbl")->text(), QString());

        m_gate->open();  // the user opened it by hand and authorised
        QTRY_COMPARE(m_window->find<QLabel>("_spotify_status")->text(), QStringLiteral("✓ Conectado"));
        QPointer<QDialog> watched(dialog);
        click(dialog->findChild<QPushButton*>("_close_btn"));
        QTRY_VERIFY(watched.isNull());
    }

    void spotifyRefusalTextIsShownWithoutControlCharacters() {
        m_window->engine().spotify = [](const std::string&,
                                        const FakeEngine::OnUrl&) -> listferry::SpotifySession {
            throw std::runtime_error("No se pudo conectar con Spotify: access_denied: no\n\x1b[2Jway");
        };
        writeFile(".spotify_client_id", "id");
        m_window->open();
        click(m_window->find<QPushButton>("_spotify_btn"));
        QTRY_COMPARE(m_window->find<QLabel>("_error_lbl")->text(),
                     QString::fromUtf8("Error Spotify: No se pudo conectar con Spotify: access_denied: "
                                       "no\uFFFD\uFFFD[2Jway"));
    }

    void storedTidalTokensConnectWithoutADialog() {
        m_window->open();
        click(m_window->find<QPushButton>("_tidal_btn"));
        QTRY_COMPARE(m_window->find<QLabel>("_tidal_status")->text(), QStringLiteral("✓ Conectado"));
        QCOMPARE(m_window->engine().calls(),
                 (std::vector<std::string>{"open_tidal_session()", "check_login()"}));
        QVERIFY(m_window->app().findChild<QDialog*>("tidal_url_dialog") == nullptr);
        QVERIFY(m_browser->opened().empty());
    }

    void deviceLoginShowsTheLinkInADialogThatStaysOpen() {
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

        click(dialog->findChild<QPushButton*>("_open_btn"));
        QTRY_COMPARE(m_browser->opened(), (std::vector<std::string>{link, link}));

        m_gate->open();  // the user authorised: the card connects, the dialog stays
        QTRY_COMPARE(m_window->find<QLabel>("_tidal_status")->text(), QStringLiteral("✓ Conectado"));
        QVERIFY(dialog->isVisible());
        QPointer<QDialog> watched(dialog);
        click(dialog->findChild<QPushButton*>("_close_btn"));
        QTRY_VERIFY(watched.isNull());
    }

    // Closing the device-login dialog in any way but "Cerrar (ya autoricé)" stops the login's wait, and
    // the screen is as before the attempt: no error, the card free to connect again.
    void cancellingTheDeviceLoginStopsItsWait_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("Cancelar") << "Cancelar";
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("the frame's close button") << "frame";
    }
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
        m_window->app().show(Screen::Auth);
        QCOMPARE(button->text(), QStringLiteral("Conectar Tidal"));
        QVERIFY(button->isEnabled());
        m_gate->open();
        QTRY_COMPARE(m_window->find<QLabel>("_tidal_status")->text(), QStringLiteral("✓ Conectado"));
    }

    void bothConnectedLeadsToTheSyncOptions() {
        m_window->open();
        QTest::keyClicks(m_window->find<QLineEdit>("_cid_entry"), "id");
        click(m_window->find<QPushButton>("_spotify_btn"));
        click(m_window->find<QPushButton>("_tidal_btn"));
        auto* next = m_window->find<QPushButton>("_continue_btn");
        QTRY_VERIFY(next->isEnabled());
        QCOMPARE(next->text(), QStringLiteral("Continuar →"));
        click(next);
        QCOMPARE(m_window->app().currentScreen(), Screen::SyncOptions);
    }

    void longErrorsWrapWithinTheirWidth() {
        m_window->engine().tidal = [](const FakeEngine::OnUrl&, std::stop_token) -> listferry::TidalSession {
            std::string words;
            for (int i = 0; i < 40; ++i) words += "palabra" + std::to_string(i) + " ";
            throw std::runtime_error(words);
        };
        m_window->open();
        click(m_window->find<QPushButton>("_tidal_btn"));
        auto* error = m_window->find<QLabel>("_error_lbl");
        QTRY_VERIFY(error->text().startsWith("Error Tidal: "));
        QVERIFY(error->wordWrap());
        QTRY_VERIFY(error->width() <= 640);
        QVERIFY(error->height() > 2 * error->fontMetrics().height());  // several lines
        QCOMPARE(error->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    }

private:
    // A device login that shows its link, then waits (as the real one polls) until it is stopped,
    // failing as cancelled, or `released`, connecting.
    static std::function<listferry::TidalSession(const FakeEngine::OnUrl&, std::stop_token)>
    waitingDeviceLogin(std::shared_ptr<std::atomic<bool>> released) {
        return [released](const FakeEngine::OnUrl& on_url, const std::stop_token& stop) {
            on_url("https://link.tidal.com/ABCDE");
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!stop.stop_requested() && !released->load() && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (stop.stop_requested()) throw listferry::tidal::LoginCancelled();
            return fakeTidalSession();
        };
    }

    std::unique_ptr<BrowserRecorder> m_browser;
    std::unique_ptr<WindowFixture> m_window;
    std::unique_ptr<Gate> m_gate;  // holds the fake engine's slow entries
};

QTEST_MAIN(TestAuthView)
#include "auth_view_test.moc"
