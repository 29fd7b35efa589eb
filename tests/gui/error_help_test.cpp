// The help sentence for a failure: found anywhere in a chain of nested failures built from the
// failure types the clients and the engine really throw, and nothing for the failures it cannot help.
#include "gui/error_help.h"

#include <QTest>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/accounts/auth.h"
#include "engine/sync/retry.h"
#include "engine/sync/run.h"
#include "platform/http/http.h"
#include "platform/spotify/client.h"
#include "platform/spotify/oauth_error.h"
#include "platform/tidal/failures.h"

// Lets an exception_ptr be a column of a test table. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::exception_ptr)

using listferry::gui::errorHelp;
namespace auth = listferry::auth;
namespace http = listferry::http;
namespace spotify = listferry::spotify;

namespace tidal = listferry::tidal;

namespace {

// `outer` with `inner` nested in it, as std::throw_with_nested leaves it.
template <class Outer>
std::exception_ptr nest(const Outer& outer, const std::exception_ptr& inner) {
    // std::throw_with_nested stores the exception being handled at that moment, so inner is thrown
    // first and outer is thrown from within its handler. Inner must not be null, since
    // std::rethrow_exception requires a real exception.
    try {
        std::rethrow_exception(inner);
    } catch (...) {
        try {
            std::throw_with_nested(outer);
        } catch (...) {
            return std::current_exception();
        }
    }
    // Not reached, as both throws above leave through a handler; it gives the function a return on
    // its last path.
    return {};
}

// The stored object has the type deduced here, so pass the concrete failure: through a reference
// to a base class, the derived part would be cut off.
template <class Failure>
std::exception_ptr alone(const Failure& failure) {
    return std::make_exception_ptr(failure);
}

// The path in the text is the same for all statuses and rows, so rows with equal status differ
// only in what is wrapped around this failure.
std::exception_ptr spotifyStatus(long status) {
    return alone(
        spotify::ApiError("HTTP " + std::to_string(status) + " from GET /playlists/x", status, "", {}, ""));
}
// Same status as spotifyStatus(429) but another type, which is what separates a used-up quota from
// a passing limit.
std::exception_ptr quotaUsedUp(std::optional<std::chrono::seconds> retryAfter) {
    return alone(spotify::QuotaExceeded("GET /me/playlists", http::Response{429, {}, "{}"},
                                        "Too many requests", "QUOTA_EXCEEDED", retryAfter));
}
// Status 0 stands where an HTTP status would be: the reference was rejected without a request
// being answered.
std::exception_ptr badReference() {
    return alone(spotify::ApiError("not a Spotify playlist link, URI or id: 'x'", 0,
                                   "invalid playlist reference", {}, ""));
}
std::exception_ptr noAnswer(http::TransportError why) {
    return alone(http::RequestError("GET https://api.example: no answer", why, std::nullopt));
}
std::exception_ptr tidalAnswer(long status, int sub = 0) {
    return alone(tidal::RequestFailed("GET playlists: HTTP " + std::to_string(status),
                                      http::Response{status, {}, "{}"}, sub, ""));
}
// Without a cause the failure has to stand alone, because nest() can't rethrow a null pointer.
std::exception_ptr spotifyLogin(const std::string& detail, const std::exception_ptr& cause) {
    const auth::SpotifyLoginFailed failed(auth::SpotifyLoginFailed::Reason::refused, detail);
    return cause ? nest(failed, cause) : alone(failed);
}
// Two outer failures of one type that differ only in their text. The 403 rows depend on that
// difference: help under LOOKUP, none under LISTING.
const listferry::sync::RunFailed LOOKUP("Spotify playlist lookup of 'x'");
const listferry::sync::RunFailed LISTING("get_playlists_from_spotify");

// Distinct parts of each help sentence.
const QString PLAYLIST = QStringLiteral("no encuentra esa playlist");
const QString LINK = QStringLiteral("no es un enlace de una playlist");
const QString CLIENT_ID = QStringLiteral("no acepta este Client ID");
const QString NO_RETURN = QStringLiteral("no devolvió la autorización a tiempo");
const QString PORT = QStringLiteral("puerto 8888");
const QString NETWORK = QStringLiteral("conexión a Internet");
const QString TIDAL = QStringLiteral("inicio de sesión en Tidal caducó o fue rechazado");
const QString QUOTA = QStringLiteral("Spotify ha limitado las peticiones de esta aplicación");

}  // namespace

// The failures are built by hand and passed straight to errorHelp(), so no server or engine is
// needed. Most of the table works in pairs of near-equal failures where a single detail changes
// the answer.
class TestErrorHelp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void findsTheCauseAnywhereInTheChain_data() {
        QTest::addColumn<std::exception_ptr>("failure");
        QTest::addColumn<QString>("part");  // empty: no help at all
        // An empty part means that the help must be empty, a stricter demand than merely lacking
        // some words.
        const QString none;

        QTest::newRow("playlist read answered 404") << nest(LOOKUP, spotifyStatus(404)) << PLAYLIST;
        QTest::newRow("playlist read answered 403") << nest(LOOKUP, spotifyStatus(403)) << PLAYLIST;
        QTest::newRow("404 outside a run") << spotifyStatus(404) << PLAYLIST;
        // The same 403 as two rows above, but from listing the user's own playlists, where no
        // single playlist could be the one not found.
        QTest::newRow("403 listing the user's playlists") << nest(LISTING, spotifyStatus(403)) << none;
        QTest::newRow("playlist read answered 500") << nest(LOOKUP, spotifyStatus(500)) << none;
        QTest::newRow("not a playlist link") << nest(LOOKUP, badReference()) << LINK;
        QTest::newRow("a passing 429") << nest(LISTING, spotifyStatus(429)) << none;
        QTest::newRow("quota used up, listing the user's playlists")
            << nest(LISTING, quotaUsedUp(std::chrono::hours(3))) << QUOTA;
        // 10000 seconds are 2 h 46 min 40 s and the text says 3 hours, so the part of an hour is
        // not simply cut off.
        QTest::newRow("quota: hours")
            << quotaUsedUp(std::chrono::seconds(10000))
            << QStringLiteral("por hoy. Vuelve a intentarlo dentro de unas 3 horas.");
        // Exactly 3600 seconds takes the singular wording, "una hora".
        QTest::newRow("quota: one hour") << quotaUsedUp(std::chrono::hours(1))
                                         << QStringLiteral("Vuelve a intentarlo dentro de una hora.");
        // Below an hour the wait is told in minutes, and "por ahora" replaces "por hoy".
        QTest::newRow("quota: minutes")
            << quotaUsedUp(std::chrono::minutes(20))
            << QStringLiteral("por ahora. Vuelve a intentarlo dentro de unos 20 minutos.");
        QTest::newRow("quota: no time given")
            << quotaUsedUp(std::nullopt) << QStringLiteral("por hoy. Vuelve a intentarlo en unas horas.");

        const std::exception_ptr invalidClient = alone(spotify::OAuthError(
            "Spotify refused the token request (HTTP 400)", "invalid_client", "Invalid client"));
        QTest::newRow("client id refused at the token request")
            << spotifyLogin("invalid_client: Invalid client", invalidClient) << CLIENT_ID;
        // With no OAuthError underneath, the code can be found only in the detail text.
        QTest::newRow("client id refused, nothing nested") << spotifyLogin("invalid_client", {}) << CLIENT_ID;
        // Starting with invalid_client is not enough. The row two above shows that a colon may
        // follow the code; here a further letter makes it a different code.
        QTest::newRow("a code that only starts like it") << spotifyLogin("invalid_clients", {}) << none;
        QTest::newRow("no return from the browser")
            << spotifyLogin("timeout", alone(spotify::OAuthError("no answer in time", "timeout")))
            << NO_RETURN;
        // Same failure types as the time-out row, so it is the code inside that decides whether
        // there is help.
        QTest::newRow("user denied access")
            << spotifyLogin("access_denied", alone(spotify::OAuthError("denied", "access_denied"))) << none;
        QTest::newRow("login port held by another program")
            << spotifyLogin("cannot listen", alone(spotify::AddressInUse("cannot listen", 8888))) << PORT;

        // Five transport errors point to the connection: dns, connect, timeout, reset and tls. The
        // two after them, too_large and refused, get no help. A new kind of TransportError needs a
        // row on one side or the other.
        QTest::newRow("no DNS") << noAnswer(http::TransportError::dns) << NETWORK;
        QTest::newRow("no connection, inside a run")
            << nest(LOOKUP, noAnswer(http::TransportError::connect)) << NETWORK;
        QTest::newRow("time-out") << noAnswer(http::TransportError::timeout) << NETWORK;
        QTest::newRow("connection reset") << noAnswer(http::TransportError::reset) << NETWORK;
        QTest::newRow("TLS failure") << noAnswer(http::TransportError::tls) << NETWORK;
        QTest::newRow("answer too large") << noAnswer(http::TransportError::too_large) << none;
        QTest::newRow("request refused before sending") << noAnswer(http::TransportError::refused) << none;
        // The detail "x" says nothing, so the help has to come from the nested network failure.
        QTest::newRow("network fault under the token request")
            << spotifyLogin("x", noAnswer(http::TransportError::dns)) << NETWORK;

        QTest::newRow("TIDAL 401 after a refused refresh") << nest(LISTING, tidalAnswer(401)) << TIDAL;
        // The same 401 as the row above, now with a sub-status that a new login would not cure;
        // the status alone must not decide.
        QTest::newRow("TIDAL 401 for a revoked client id")
            << tidalAnswer(401, tidal::sub_status::UNKNOWN_CLIENT) << none;
        QTest::newRow("TIDAL 404") << tidalAnswer(404, tidal::sub_status::NOT_FOUND) << none;
        QTest::newRow("TIDAL device login expired")
            << alone(tidal::LoginError("the TIDAL login expired before it was confirmed")) << TIDAL;
        // Cancelling is the user's own act and gets no help, unlike the expired login above it.
        QTest::newRow("TIDAL login cancelled by the user") << alone(tidal::LoginCancelled()) << none;

        QTest::newRow("plain failure") << alone(std::runtime_error("boom")) << none;
        QTest::newRow("retries spent") << std::make_exception_ptr(listferry::sync::SyncAborted{1}) << none;
        // A null pointer must be accepted and give an empty help, not be rethrown.
        QTest::newRow("no failure") << std::exception_ptr() << none;
    }
    void findsTheCauseAnywhereInTheChain() {
        QFETCH(std::exception_ptr, failure);
        QFETCH(QString, part);
        const QString help = errorHelp(failure);
        // The empty case needs its own branch: contains() is true for an empty string, so the
        // other check would pass with any help at all.
        if (part.isEmpty())
            QVERIFY2(help.isEmpty(), qPrintable(help));
        else
            QVERIFY2(help.contains(part), qPrintable(help));
    }

    // A cause deep in the chain wins over one that an outer failure only relays.
    void theInnermostCauseSpeaks() {
        // Three levels, built from the inside out: the DNS failure, a plain runtime_error around
        // it, and LOOKUP outside. A search that looked just one level down would stop at "relay"
        // and miss the cause.
        const std::exception_ptr failure =
            nest(LOOKUP, nest(std::runtime_error("relay"), noAnswer(http::TransportError::dns)));
        QVERIFY(errorHelp(failure).contains(NETWORK));
    }
};

QTEST_MAIN(TestErrorHelp)
#include "error_help_test.moc"
