// The window's side of the engine: the real engine's Spotify login against the fake services, its
// failures read as the connection screen shows them.
#include "gui/engine_facade.h"

#include <QTest>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "fakes/fake_services.h"
#include "fakes/ports.h"
#include "fakes/temp_dir.h"
#include "platform/browser/browser.h"
#include "platform/spotify/oauth.h"
#include "platform/tasks/stop.h"

using namespace listferry;
using namespace listferry::gui;
namespace fakes = ::listferry::testing;

// Qt Test calls init() before and cleanup() after each test function, and again for each row of a
// _data() table. A row therefore starts with a new folder, a new fake and a new port, and nothing
// set on the fake in one row reaches the next.
class TestEngineFacade : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        // Logins keep their tokens in the working folder: each test has a folder of its own.
        m_dir = std::make_unique<fakes::TempDir>();
        // Built from the path of the folder made just above, so cleanup() has to drop it before
        // that folder.
        m_cwd = std::make_unique<fakes::CwdGuard>(m_dir->path());
        m_fake = std::make_unique<fakes::FakeServices>();
        m_fake->export_environment();
        // The opener keeps a raw pointer to the fake. It must be replaced before m_fake is reset,
        // or a later login would call into a destroyed object.
        browser::set_opener(
            [fake = m_fake.get()](const std::string& url) { return fake->open_in_browser(url); });
        // The login listens on this port for the browser's return, so a free one is asked for in
        // place of a fixed number that another process may hold.
        m_redirect = "http://127.0.0.1:" + std::to_string(fakes::free_loopback_port()) + "/callback";
    }
    // Undoes init() in reverse: first the opener that points at the fake, then the fake, then the
    // guard, and the folder last.
    void cleanup() {
        browser::set_opener({});
        m_fake.reset();
        m_cwd.reset();
        m_dir.reset();
    }

    // A row pairs the body of the token endpoint's 400 answer with the whole message expected, not
    // just a part of it.
    void spotifyLoginFailuresReadAsTheWindowShowsThem_data() {
        QTest::addColumn<QString>("tokenAnswer");  // empty: the user refuses on Spotify's page
        QTest::addColumn<QString>("message");
        QTest::newRow("refused on the page") << QString() << "No se pudo conectar con Spotify: access_denied";
        QTest::newRow("error with a description")
            << R"({"error":"invalid_grant","error_description":"Invalid authorization code"})"
            << "No se pudo conectar con Spotify: invalid_grant: Invalid authorization code";
        QTest::newRow("error alone") << R"({"error":"invalid_client"})"
                                     << "No se pudo conectar con Spotify: invalid_client";
        // With an empty error code there is nothing to put before the description, so the general
        // phrase with the status takes its place: "Spotify refused the token request (HTTP 400)"
        // and then ": odd".
        QTest::newRow("description alone")
            << R"({"error":"","error_description":"odd"})"
            << "No se pudo conectar con Spotify: Spotify refused the token request (HTTP 400): odd";
    }
    void spotifyLoginFailuresReadAsTheWindowShowsThem() {
        QFETCH(QString, tokenAnswer);
        QFETCH(QString, message);
        // A null QString counts as empty too, so the first row takes this branch and the login
        // fails at the authorization step. The other rows pass that step and fail at the token
        // POST.
        if (tokenAnswer.isEmpty())
            m_fake->with_world([](auto& w) { w.spotify.settings.refuse_authorization = true; });
        else
            m_fake->inject(fakes::Fault{.method = "POST",
                                        .path_prefix = "/spotify-accounts/api/token",
                                        .status = 400,
                                        .body = tokenAnswer.toStdString()});
        const std::shared_ptr<EngineFacade> engine = makeRealEngine();
        try {
            // The empty arguments are a missing address callback and a stop token that can't be
            // triggered. The opener set in init() plays the browser.
            engine->open_spotify_session_gui(fakes::DEFAULT_SPOTIFY_CLIENT_ID, m_redirect, {}, {});
            QFAIL("no failure");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
            // The engine's failure, and the OAuth failure under it, travel along.
            try {
                // Throws the failure nested in e, or returns quietly if there is none, which leads
                // to the QFAIL. Catching by reference matters: a copy as plain runtime_error would
                // lose the nested part.
                std::rethrow_if_nested(e);
                QFAIL("no cause");
            } catch (const auth::SpotifyLoginFailed& cause) {
                // Third level of the chain: runtime_error holds SpotifyLoginFailed, which holds
                // OAuthError.
                QVERIFY_THROWS_EXCEPTION(spotify::OAuthError, std::rethrow_if_nested(cause));
            }
        }
    }

    // An opener that returns false makes the engine pass the address to the callback. The login
    // must stay alive until the fake browser has answered, and then give a session.
    void withoutABrowserTheLoginAddressReachesTheWindowAndTheLoginWaits() {
        browser::set_opener([](const std::string&) { return false; });
        std::string handed;
        const std::shared_ptr<EngineFacade> engine = makeRealEngine();
        const SpotifySession session = engine->open_spotify_session_gui(
            fakes::DEFAULT_SPOTIFY_CLIENT_ID, m_redirect,
            [&](const std::string& url) {
                handed = url;
                // QVERIFY returns from the lambda alone when it fails, so the rest of the test
                // still runs.
                QVERIFY(m_fake->open_in_browser(url));  // the user opens it by hand
            },
            {});
        QVERIFY(session != nullptr);
        QVERIFY(handed.find("&code_challenge=") != std::string::npos);
        QVERIFY(handed.find("&state=") != std::string::npos);
    }

    void aStopEndsALoginThatWaitsForTheBrowser() {
        browser::set_opener([](const std::string&) { return false; });  // no browser: the login waits
        const std::shared_ptr<EngineFacade> engine = makeRealEngine();
        std::stop_source stop;
        const auto started = std::chrono::steady_clock::now();
        bool stopped = false;
        try {
            engine->open_spotify_session_gui(
                fakes::DEFAULT_SPOTIFY_CLIENT_ID, m_redirect,
                [&stop](const std::string&) {
                    // The user gives up while the address is shown, from another thread.
                    std::thread([stop]() mutable {
                        // The pause lets the callback return first, so that the stop finds the
                        // login already waiting. The thread is detached and holds its own copy of
                        // the stop source, which keeps the stop state alive without the local
                        // variable.
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        stop.request_stop();
                    }).detach();
                },
                stop.get_token());
        } catch (const tasks::StopRequested&) {
            stopped = true;
        }
        QVERIFY(stopped);
        // A wide bound that leaves room for slow machines; the stop itself comes after about 100
        // ms. The steady clock is not moved by changes to the system time.
        QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(30));
        // The port is free again: a new login can listen on it.
        const SpotifySession again = engine->open_spotify_session_gui(
            fakes::DEFAULT_SPOTIFY_CLIENT_ID, m_redirect,
            [this](const std::string& url) { QVERIFY(m_fake->open_in_browser(url)); }, {});
        QVERIFY(again != nullptr);
    }

    // The reason travels as an int, a type Qt's table can hold without registration, and is cast
    // back to the enum in the test.
    void eachKindOfLoginFailureHasItsText_data() {
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused") << int(auth::SpotifyLoginFailed::Reason::refused) << "access_denied"
                                 << "No se pudo conectar con Spotify: access_denied";
        QTest::newRow("unreadable answer")
            << int(auth::SpotifyLoginFailed::Reason::unreadable_answer)
            << "type must be string, but is number"
            << "Error interno de autenticación Spotify: type must be string, but is number";
    }
    void eachKindOfLoginFailureHasItsText() {
        QFETCH(int, reason);
        QFETCH(QString, detail);
        QFETCH(QString, message);
        const auth::SpotifyLoginFailed failure(static_cast<auth::SpotifyLoginFailed::Reason>(reason),
                                               detail.toStdString());
        // Calls the text function directly, with no login. The reason picks the opening words and
        // the detail follows them, as in "access_denied" after "No se pudo conectar con Spotify:
        // ".
        QCOMPARE(QString::fromStdString(spotifyLoginMessage(failure)), message);
    }

private:
    // Members are destroyed in reverse order of declaration, so the fake and the guard go before
    // the folder even if cleanup() did not run.
    std::unique_ptr<fakes::TempDir> m_dir;
    std::unique_ptr<fakes::CwdGuard> m_cwd;
    std::unique_ptr<fakes::FakeServices> m_fake;
    std::string m_redirect;
};

QTEST_GUILESS_MAIN(TestEngineFacade)
#include "engine_facade_test.moc"
