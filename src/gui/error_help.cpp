/*
 * Chooses advice for a failure by walking the exceptions nested in it. errorHelp first scans the
 * whole chain to learn whether a chosen playlist was being read, then offers each link to helpFor
 * from the innermost outwards and returns the first text that is not empty. helpFor recognises
 * causes by their dynamic type and fields, so an empty answer means "ask the next link".
 * failureWords is separate: it reports the outermost message and gives no advice.
 */
#include "gui/error_help.h"

#include <chrono>
#include <ranges>
#include <string_view>
#include <vector>

#include "engine/accounts/auth.h"
#include "engine/sync/run.h"
#include "platform/console/failure_text.h"
#include "platform/http/http.h"
#include "platform/spotify/client.h"
#include "platform/spotify/oauth_error.h"
#include "platform/tidal/failures.h"

namespace listferry::gui {

namespace {

// How run_sync names the step that reads a chosen Spotify playlist.
constexpr std::string_view PLAYLIST_LOOKUP_STEP = "Spotify playlist lookup of ";

// Faults outside this list get no advice about the connection, since checking the network would
// not cure them.
bool isNetworkFault(http::TransportError error) {
    switch (error) {
        case http::TransportError::dns:
        case http::TransportError::connect:
        case http::TransportError::timeout:
        case http::TransportError::reset:
        case http::TransportError::tls:
            return true;
        default:
            return false;
    }
}

// "dentro de unas 3 horas", "dentro de un minuto": the wait as spotify::round_wait rounds it.
QString waitFromNow(std::chrono::seconds wait) {
    // Number and unit both come from the rounded value, so singular and plural always agree with
    // the count shown. Hours have their own articles, \"una\" and \"unas\", because the noun is
    // feminine.
    const spotify::RoundedWait rounded = spotify::round_wait(wait);
    const bool one = rounded.count == 1;
    switch (rounded.unit) {
        case spotify::RoundedWait::Unit::second:
            return one ? QStringLiteral("dentro de un segundo")
                       : QStringLiteral("dentro de unos %1 segundos").arg(rounded.count);
        case spotify::RoundedWait::Unit::minute:
            return one ? QStringLiteral("dentro de un minuto")
                       : QStringLiteral("dentro de unos %1 minutos").arg(rounded.count);
        case spotify::RoundedWait::Unit::hour:
            return one ? QStringLiteral("dentro de una hora")
                       : QStringLiteral("dentro de unas %1 horas").arg(rounded.count);
        // Leaves the switch for the return below it, which also gives the function a result on
        // every path.
        case spotify::RoundedWait::Unit::day:
            break;
    }
    return one ? QStringLiteral("dentro de un día")
               : QStringLiteral("dentro de unos %1 días").arg(rounded.count);
}

QString quotaUsedUp(const spotify::QuotaExceeded& quota) {
    // A wait under an hour is no quota for the day.
    const bool today = !quota.retry_after || *quota.retry_after >= std::chrono::hours(1);
    // With no wait given, the text says "por hoy" and "en unas horas". A wait of 30 minutes says
    // "por ahora"; one of exactly an hour already says "por hoy".
    return QStringLiteral("Spotify ha limitado las peticiones de esta aplicación %1. Vuelve a intentarlo %2.")
        .arg(today ? QStringLiteral("por hoy") : QStringLiteral("por ahora"),
             quota.retry_after ? waitFromNow(*quota.retry_after) : QStringLiteral("en unas horas"));
}

QString clientIdRefused() {
    return QStringLiteral(
        "Spotify no acepta este Client ID. Copia de nuevo el Client ID de tu app en el panel de Spotify "
        "for Developers, guárdalo y vuelve a conectar.");
}

// The help for `e` alone; `playlistLookup`: the chain is a run's failed read of a chosen playlist.
QString helpFor(const std::exception& e, bool playlistLookup) {
    // The first branch that matches decides, so the order counts wherever one exception fits
    // several types. A branch that returns an empty string hands the decision to the enclosing
    // failure.
    if (const auto* held = dynamic_cast<const spotify::AddressInUse*>(&e))
        return QStringLiteral(
                   "Otro programa está usando el puerto %1, por el que Spotify devuelve la autorización "
                   "(quizá otra ventana de Listferry Sync). Ciérralo y vuelve a pulsar «Conectar Spotify».")
            .arg(held->port);
    // The code must stand alone or be followed by a colon: "invalid_client: unknown" matches,
    // while a longer word such as "invalid_client_x" does not.
    if (const auto* login = dynamic_cast<const auth::SpotifyLoginFailed*>(&e);
        login != nullptr && login->reason == auth::SpotifyLoginFailed::Reason::refused &&
        (login->detail == "invalid_client" || login->detail.starts_with("invalid_client:")))
        return clientIdRefused();
    if (const auto* oauth = dynamic_cast<const spotify::OAuthError*>(&e)) {
        if (oauth->error == "invalid_client") return clientIdRefused();
        if (oauth->error == "timeout")
            return QStringLiteral(
                "Spotify no devolvió la autorización a tiempo. Si el navegador mostró «INVALID_CLIENT», "
                "revisa el Client ID y que la Redirect URI de tu app de Spotify sea la indicada arriba; "
                "después vuelve a pulsar «Conectar Spotify».");
        return {};
    }
    if (const auto* quota = dynamic_cast<const spotify::QuotaExceeded*>(&e)) return quotaUsedUp(*quota);
    if (const auto* api = dynamic_cast<const spotify::ApiError*>(&e)) {
        // Status 0 with no response means there is no HTTP answer to judge, and the advice is
        // about the pasted link.
        if (api->http_status == 0 && !api->response)
            return QStringLiteral(
                "Eso no es un enlace de una playlist de Spotify. En Spotify, abre la playlist, elige "
                "Compartir → Copiar enlace de la playlist y pégalo entero.");
        // A 404 gets this advice anywhere. A 403 gets it only while a chosen playlist was being
        // read, because elsewhere the refusal may concern something other than a playlist.
        if (api->http_status == 404 || (api->http_status == 403 && playlistLookup))
            return QStringLiteral(
                "Spotify no encuentra esa playlist o no te deja leerla: comprueba el enlace y que la "
                "playlist sea tuya o sea pública.");
        return {};
    }
    // Tested before LoginError, so a cancelled login is not described as expired even if its type
    // is also a LoginError.
    if (dynamic_cast<const tidal::LoginCancelled*>(&e) != nullptr) return {};
    const bool tidalRefused = [&e] {
        if (dynamic_cast<const tidal::LoginError*>(&e) != nullptr) return true;
        const auto* failed = dynamic_cast<const tidal::RequestFailed*>(&e);
        // The response is checked before its status is read. A 401 that blames the client rather
        // than the user's tokens is left out, as logging in again would not cure it.
        return failed != nullptr && failed->response && failed->response->status == 401 &&
               failed->sub_status != tidal::sub_status::UNKNOWN_CLIENT;
    }();
    if (tidalRefused)
        return QStringLiteral(
            "El inicio de sesión en Tidal caducó o fue rechazado. Vuelve a conectar Tidal en la pantalla "
            "de conexión y autoriza de nuevo en el navegador.");
    if (const auto* request = dynamic_cast<const http::RequestError*>(&e);
        request != nullptr && isNetworkFault(request->transport))
        return QStringLiteral(
            "No hay conexión con el servicio. Comprueba tu conexión a Internet (y el proxy o el "
            "cortafuegos, si usas alguno) y vuelve a intentarlo.");
    return {};
}

}  // namespace

QString errorHelp(const std::exception_ptr& failure) {
    try {
        // An exception_ptr can only be examined by rethrowing it, hence the throw and catch around
        // each link in both loops.
        const std::vector<std::exception_ptr> chain = console::nested_failures(failure);
        bool playlistLookup = false;
        for (const std::exception_ptr& link : chain) {
            try {
                std::rethrow_exception(link);
            } catch (const sync::RunFailed& run) {
                // Compares only the beginning, since the step's name goes on after it. The prefix
                // must stay equal to run_sync's wording, or a 403 on a playlist loses its advice.
                // Once true it stays true for the whole chain.
                playlistLookup = playlistLookup || run.step.starts_with(PLAYLIST_LOOKUP_STEP);
            } catch (...) {
            }
        }
        // Innermost first, because the root cause allows more exact advice than the wrappers
        // around it. This pass needs the flag complete, as the RunFailed may be an outer link that
        // it reaches last.
        for (const std::exception_ptr& link : chain | std::views::reverse) {
            try {
                std::rethrow_exception(link);
            } catch (const std::exception& e) {
                // The text is returned by value, so it outlives the exception that `e` refers to.
                if (QString help = helpFor(e, playlistLookup); !help.isEmpty()) return help;
            } catch (...) {
            }
        }
    } catch (...) {
        // Only running out of memory gets here: no help then.
    }
    return {};
}

QString failureWords(const std::exception_ptr& failure) {
    try {
        const std::vector<console::FailureLink> chain = console::failure_chain(failure);
        // For a Spotify login that RealEngine wrapped, the front link is the runtime_error already
        // worded for the screen.
        if (!chain.empty() && chain.front().known()) return QString::fromUtf8(chain.front().message.c_str());
    } catch (...) {
    }
    return QStringLiteral("error desconocido");
}

}  // namespace listferry::gui
