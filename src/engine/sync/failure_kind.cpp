/*
 * Maps an exception to a FailureKind, a kind to its stored name and back, and a kind to advice in
 * Spanish. classify_failure unwraps the chain of nested failures and asks kind_of about one link
 * after another until it gets something more specific than other. The name can outlive the
 * exception: failure_kind_named turns it back into a kind, from which failure_help_es gets its
 * text.
 */
#include "engine/sync/failure_kind.h"

#include <array>
#include <ranges>
#include <utility>
#include <vector>

#include "engine/ports/tidal_failure.h"
#include "platform/console/failure_text.h"
#include "platform/http/http.h"
#include "platform/spotify/client.h"
#include "platform/spotify/token_store.h"

namespace listferry::sync {

namespace {

// One table serves both directions, so a name cannot differ between writing and reading. A new
// kind needs a row and a larger array size; without a row it is written as "other" and comes back
// as other.
constexpr std::array<std::pair<FailureKind, const char*>, 7> NAMES{{
    {FailureKind::other, "other"},
    {FailureKind::network, "network"},
    {FailureKind::spotify_login, "spotify_login"},
    {FailureKind::tidal_login, "tidal_login"},
    {FailureKind::spotify_quota, "spotify_quota"},
    {FailureKind::playlist, "playlist"},
    {FailureKind::settings, "settings"},
}};

// Judges one exception by its type, derived types included, and not by its message. The first
// check that fits decides; settings is not among the results.
FailureKind kind_of(const std::exception& e) {
    if (dynamic_cast<const spotify::LoginNeeded*>(&e) != nullptr ||
        dynamic_cast<const spotify::StoredLoginRefused*>(&e) != nullptr)
        return FailureKind::spotify_login;
    if (dynamic_cast<const spotify::QuotaExceeded*>(&e) != nullptr) return FailureKind::spotify_quota;
    if (const auto* api = dynamic_cast<const spotify::ApiError*>(&e)) {
        // Status 0 counts only when no response is attached. An ApiError with another status, such
        // as 500, goes on to the checks below.
        if ((api->http_status == 0 && !api->response) || api->http_status == 404)
            return FailureKind::playlist;
    }
    if (const auto* tidal = dynamic_cast<const TidalFailureMeaning*>(&e);
        tidal != nullptr && tidal->login_refused())
        return FailureKind::tidal_login;
    if (const auto* request = dynamic_cast<const http::RequestError*>(&e)) {
        switch (request->transport) {
            case http::TransportError::dns:
            case http::TransportError::connect:
            case http::TransportError::timeout:
            case http::TransportError::reset:
            case http::TransportError::tls:
                return FailureKind::network;
            // Other transport values give no kind here, so classify_failure moves on to the next
            // link.
            default:
                break;
        }
    }
    return FailureKind::other;
}

}  // namespace

const char* failure_kind_name(FailureKind kind) {
    for (const auto& [k, name] : NAMES)
        if (k == kind) return name;
    return "other";
}

FailureKind failure_kind_named(std::string_view name) {
    for (const auto& [kind, n] : NAMES)
        if (name == n) return kind;
    return FailureKind::other;
}

FailureKind classify_failure(const std::exception_ptr& failure) {
    try {
        const std::vector<std::exception_ptr> chain = console::nested_failures(failure);
        // Walked from the end, so a cause beats its wrapper: a general error around a dns
        // RequestError gives network.
        for (const std::exception_ptr& link : std::ranges::reverse_view(chain)) {
            try {
                std::rethrow_exception(link);
            } catch (const std::exception& e) {
                if (const FailureKind kind = kind_of(e); kind != FailureKind::other) return kind;
            } catch (...) {
            }
        }
    } catch (...) {
    }
    // Reached when no link was recognised, when the links are not std::exception, or when the
    // unwrapping itself threw.
    return FailureKind::other;
}

std::string failure_help_es(FailureKind kind) {
    switch (kind) {
        case FailureKind::network:
            return "No hubo conexión con el servicio. Comprueba la conexión a Internet; la próxima "
                   "sincronización lo intentará de nuevo.";
        case FailureKind::spotify_login:
            return "Spotify ya no acepta la conexión guardada. Abre Listferry Sync y pulsa «Conectar "
                   "Spotify» para conectar de nuevo.";
        case FailureKind::tidal_login:
            return "El inicio de sesión en Tidal caducó o fue rechazado. Abre Listferry Sync y vuelve a "
                   "conectar Tidal.";
        case FailureKind::spotify_quota:
            return "Spotify ha limitado por ahora las peticiones de esta aplicación. La próxima "
                   "sincronización lo intentará de nuevo.";
        case FailureKind::playlist:
            return "Spotify no encuentra la playlist elegida o no deja leerla. Comprueba el enlace y "
                   "vuelve a elegir la sincronización automática.";
        case FailureKind::settings:
            return "La configuración de la sincronización automática no se puede usar. Vuelve a elegir "
                   "«Sincronizar automáticamente» en Listferry Sync.";
        case FailureKind::other:
            // Leaves the switch for the general text below, which also serves a value outside the
            // enum.
            break;
    }
    return "Ocurrió un error inesperado. Ejecuta la sincronización desde Listferry Sync para ver el detalle.";
}

}  // namespace listferry::sync
