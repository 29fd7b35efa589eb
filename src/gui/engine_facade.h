// engine_facade.h: the window's one way into the engine, so GUI tests can put a fake engine behind
// the screens. RealEngine forwards to the engine's blocking entries, and words the engine's Spotify
// login failure as the connection screen shows it.
// Threads: every method is called from the window's worker threads, several at once, never from
// the GUI thread (each may block for as long as a login or a run takes).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/auth.h"
#include "engine/sync/favorites_sync.h"
#include "engine/sync/playlist_selection.h"
#include "engine/type/config.h"

namespace listferry::gui {

class EngineFacade {
public:
    virtual ~EngineFacade() = default;

    // Browser login with PKCE; throws std::runtime_error with the message the screen shows.
    virtual SpotifySession open_spotify_session_gui(const std::string& client_id,
                                                    const std::string& redirect_uri) = 0;
    // Stored TIDAL tokens or a device login whose link goes to `on_url`. Throws on failure.
    virtual TidalSession open_tidal_session(std::function<void(const std::string&)> on_url) = 0;
    // Whether TIDAL accepts the session's tokens.
    virtual bool check_login(const TidalSession& session) = 0;

    virtual void sync_favorites_wrapper(SpotifySession spotify_session, TidalSession tidal_session,
                                        const SyncConfig& config,
                                        const sync::ProgressCallback& progress_callback) = 0;
    virtual std::vector<PlaylistMapping> get_user_playlist_mappings(SpotifySession spotify_session,
                                                                    TidalSession tidal_session,
                                                                    const SyncConfig& config) = 0;
    // One Spotify playlist by id, URI or link; throws when it cannot be read.
    virtual SpotifyPlaylist get_spotify_playlist(SpotifySession spotify_session,
                                                 const std::string& reference) = 0;
    virtual sync::TidalNameMap get_tidal_playlists_wrapper(TidalSession tidal_session) = 0;
    virtual sync::BatchResult sync_playlists_wrapper(SpotifySession spotify_session,
                                                     TidalSession tidal_session,
                                                     const std::vector<PlaylistMapping>& playlists,
                                                     const SyncConfig& config,
                                                     const sync::ProgressCallback& progress_callback) = 0;
};

// The engine itself.
std::shared_ptr<EngineFacade> makeRealEngine();

// The text of a failed Spotify login, as the connection screen shows it after "Error Spotify: ".
std::string spotifyLoginMessage(const auth::SpotifyLoginFailed& failure);

}  // namespace listferry::gui
