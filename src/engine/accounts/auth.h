// auth.h: opening the authorised Spotify and TIDAL sessions that every run uses.
// open_spotify_session logs in from settings as a confidential client (with the secret), or uses the
// window's kept login when the settings name no secret; open_spotify_session_gui logs in as a public
// client with PKCE (the window's way). Both keep their Spotify tokens in ".spotify_session.yml"
// (spotify_tokens.h) and use them in the next process before asking for a login again.
// The TIDAL login belongs to its adapter (platform/tidal/login.h).
// Threads: each call blocks its thread until the user has answered in the browser; call them from a
// worker thread in the window. The sessions they return are safe from many threads.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "engine/accounts/spotify_tokens.h"
#include "engine/ports/tidal_port.h"
#include "engine/type/config.h"
#include "platform/spotify/client.h"
#include "platform/spotify/token_store.h"

namespace listferry {

// Authorised clients of the two services, shared by the window and a run.
using SpotifySession = std::shared_ptr<spotify::SpotifyClient>;

namespace auth {

// The scopes both Spotify logins ask for.
inline constexpr const char* SPOTIFY_SCOPES = "playlist-read-private user-library-read";

// The Spotify session of the `spotify` settings, asking for a token at once.
// With a client_secret (username, client_id, client_secret, redirect_uri required; open_browser
// optional, default true) it is the settings' own login, kept by client id and user name: its kept
// tokens are used, else a login runs in the console when `may_log_in`, else spotify::LoginNeeded is
// thrown. Without a client_secret (client_id required) it is the window's public client: only the
// window's kept tokens for that Client ID are used, never a login; nothing kept throws
// spotify::LoginNeeded.
// A refused refresh of kept tokens removes them and throws spotify::StoredLoginRefused (a settings
// login refused with invalid_grant logs in again instead, when it may). A missing key throws
// MissingKey before any request. Any other refusal writes "Error opening Spotify sesion; could not
// get token for username: {username}" to standard error and throws sync::SyncAborted (exit status 1).
// Network failures pass unchanged and forget nothing.
SpotifySession open_spotify_session(const SpotifyConfig& config, bool may_log_in = true);

// The window's Spotify login gave no token. The failure that stopped it is nested in it.
struct SpotifyLoginFailed : std::runtime_error {
    enum class Reason {
        refused,           // refused or failed: `detail` is the OAuth error code (else the message),
                           // then ": " and the error description when there is one
        unreadable_answer  // the token answer could not be read: `detail` is the reader's message
    };
    SpotifyLoginFailed(Reason why, const std::string& what_failed);

    // Set once in the constructor.
    const Reason reason;
    const std::string detail;
};

// Logs in with PKCE for the window, whatever is kept, and keeps the tokens it gets (and every later
// refreshed one) under `client_id` in ".spotify_session.yml". When no browser can be started, the
// whole authorisation address goes to `on_url` (on this thread) and the login waits for the user to
// open it by hand; without `on_url` that is a failed login. Throws SpotifyLoginFailed for a refused
// or failed login and for a token answer that cannot be read; network failures pass unchanged.
SpotifySession open_spotify_session_gui(const std::string& client_id, const std::string& redirect_uri,
                                        const std::function<void(const std::string&)>& on_url = {});

// The window's Spotify session from the tokens kept under `client_id`, without the browser: the kept
// access token while it is valid, else one refreshed with the kept refresh token (as a public
// client: client_id, no secret). Null when nothing is kept for `client_id`, without a request.
// Throws spotify::StoredLoginRefused (its `error` is Spotify's code: "invalid_grant" for revoked or
// expired access, "invalid_client" for a Client ID Spotify no longer knows; `status` 400 or 401)
// after removing the kept tokens; SpotifyLoginFailed for another refusal or an unreadable answer,
// keeping them. Network failures pass unchanged (http::RequestError) and keep them too.
SpotifySession restore_spotify_session(const std::string& client_id, const std::string& redirect_uri);

// Removes the Spotify tokens kept under `client_id` (the window's "Desconectar"); the file goes when
// no other login is left in it. Never throws: a file that cannot be rewritten is reported by
// console::log_line. Spotify itself still knows the app until the user removes its access there.
void forget_spotify_session(const std::string& client_id);

}  // namespace auth
}  // namespace listferry
