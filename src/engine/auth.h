// auth.h: opening the authorised Spotify and TIDAL sessions that every run uses.
// open_spotify_session logs in from settings as a confidential client (with the secret);
// open_spotify_session_gui as a public client with PKCE (the window's way). open_tidal_session
// restores the TIDAL login from ".session.yml" or runs the device login and stores the new tokens
// there, readable and writable by the owner only.
// Threads: each call blocks its thread until the user has answered in the browser; call them from a
// worker thread in the window. The sessions they return are safe from many threads.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "engine/type/config.h"
#include "platform/spotify/client.h"
#include "platform/tidal/session.h"

namespace listferry {

// Authorised clients of the two services, shared by the window and a run.
using SpotifySession = std::shared_ptr<spotify::SpotifyClient>;
using TidalSession = std::shared_ptr<tidal::Session>;

namespace auth {

// The scopes both Spotify logins ask for.
inline constexpr const char* SPOTIFY_SCOPES = "playlist-read-private user-library-read";

// The token file, in the working directory.
inline constexpr const char* TIDAL_SESSION_FILE = ".session.yml";

// Logs in from the `spotify` settings (username, client_id, client_secret, redirect_uri required;
// open_browser optional, default true), asking for a token at once. A missing key throws MissingKey
// before any request. A refused login writes "Error opening Spotify sesion; could not get token for
// username: {username}" to standard error and throws sync::SyncAborted (exit status 1).
SpotifySession open_spotify_session(const SpotifyConfig& config);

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

// Logs in with PKCE for the window. When no browser can be started, the whole authorisation address
// goes to `on_url` (on this thread) and the login waits for the user to open it by hand; without
// `on_url` that is a failed login. Throws SpotifyLoginFailed for a refused or failed login and for a
// token answer that cannot be read; network failures pass unchanged.
SpotifySession open_spotify_session_gui(const std::string& client_id, const std::string& redirect_uri,
                                        const std::function<void(const std::string&)>& on_url = {});

// Restores the TIDAL session from ".session.yml" or runs the device login. With `on_url` the login
// link is handed to it; without, it is printed and opened in the browser. Throws on a token file
// that is not valid YAML (before any session exists), on a failed login and on a failed file write;
// throws tidal::LoginCancelled when `stop` is requested while the device login waits.
TidalSession open_tidal_session(std::optional<tidal::Config> config = std::nullopt,
                                const std::function<void(const std::string&)>& on_url = {},
                                const std::stop_token& stop = {});

// The token file's text for these values: four lines, keys in alphabetical order, plain scalars
// where YAML allows, quoted where it requires, null for a missing value.
std::string format_session_file(const std::optional<std::string>& access_token,
                                const std::optional<std::string>& refresh_token,
                                const std::optional<std::string>& session_id,
                                const std::optional<std::string>& token_type);

}  // namespace auth
}  // namespace listferry
