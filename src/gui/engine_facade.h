// engine_facade.h: the window's one way into the engine, so GUI tests can put a fake engine behind
// the screens. RealEngine forwards to the engine's blocking entries, and words the engine's Spotify
// login failure as the connection screen shows it.
// Threads: every method is called from the window's worker threads, several at once, never from
// the GUI thread (each may block for as long as a login or a run takes).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/accounts/auth.h"
#include "engine/match/manual_match.h"
#include "engine/schedule/schedule.h"
#include "engine/sync/playlist_selection.h"
#include "engine/sync/run.h"
#include "engine/type/config.h"

namespace listferry::gui {

// What the window hands a run besides its inputs.
struct RunControls {
    std::stop_token stop;                                     // asks for a stop at the next safe point
    std::function<void(int done, int total)> searchProgress;  // searches of the playlist under way
    std::function<void(const sync::RunEvent&)> events;        // each step a person follows
};

class EngineFacade {
public:
    virtual ~EngineFacade() = default;

    // Browser login with PKCE; throws std::runtime_error with the message the screen shows. When no
    // browser starts, the whole authorisation address goes to `onUrl` and the login keeps waiting.
    // Throws tasks::StopRequested soon after `stop` is requested while the login waits.
    virtual SpotifySession open_spotify_session_gui(const std::string& clientId,
                                                    const std::string& redirectUri,
                                                    std::function<void(const std::string&)> onUrl,
                                                    std::stop_token stop) = 0;
    // Stored TIDAL tokens or a device login whose link goes to `onUrl`. Throws on failure; throws
    // tidal::LoginCancelled soon after `stop` is requested while the device login waits.
    virtual TidalSession open_tidal_session(std::function<void(const std::string&)> onUrl,
                                            std::stop_token stop) = 0;
    // Whether TIDAL accepts the session's tokens.
    virtual bool check_login(const TidalSession& session) = 0;

    // The Spotify session kept for `clientId` by an earlier login, refreshed when needed; null when
    // none is kept. Throws spotify::StoredLoginRefused after forgetting a kept login that Spotify
    // refuses; other failures pass and forget nothing.
    virtual SpotifySession restore_spotify_session(const std::string& clientId,
                                                   const std::string& redirectUri) = 0;
    // The TIDAL session kept by an earlier login when TIDAL still accepts it, without any device
    // login; null when none is kept or it no longer works.
    virtual TidalSession restore_tidal_session() = 0;
    // "Desconectar": forget the kept login of each service.
    virtual void forget_spotify_session(const std::string& clientId) = 0;
    virtual void forget_tidal_session() = 0;

    // One whole run (sync::run_sync): returns its results, throws sync::RunFailed or
    // sync::SyncAborted. Blocks for as long as the run takes. `controls` stops the run at its next
    // safe point and receives the progress of the searches inside a playlist.
    virtual SyncResults run_sync(const sync::SyncRequest& request, const SyncConfig& config,
                                 SpotifySession spotifySession, TidalSession tidalSession,
                                 const sync::ProgressCallback& progressCallback,
                                 const RunControls& controls) = 0;

    // The playlists the user owns, as a run of all playlists finds them, with their track counts.
    // Throws when Spotify cannot be read.
    virtual std::vector<sync::OwnPlaylist> list_own_playlists(SpotifySession spotifySession) = 0;

    // TIDAL's track results for `query` (sync::search_tidal_tracks). Throws on failure.
    virtual std::vector<TidalTrack> search_tidal_tracks(TidalSession tidalSession,
                                                        const std::string& query) = 0;

    // Keeps the user's choice of `tidalId` for `spotifyId` (sync::set_manual_match). Throws
    // cache::StoreError. REQUIRES: no run under way.
    virtual void set_manual_match(const std::string& spotifyId, const TidalId& tidalId) = 0;

    // The automatic sync kept in the working folder, if any.
    virtual std::optional<schedule::Kept> kept_schedule() = 0;
    // Sets (or, with Frequency::off, removes) the automatic sync of the working folder, run by the
    // console program installed with the window. Throws schedule::ScheduleError.
    virtual schedule::Applied set_schedule(schedule::Frequency frequency,
                                           const schedule::Selection& selection) = 0;
};

// The engine itself.
std::shared_ptr<EngineFacade> makeRealEngine();

// The text of a failed Spotify login, as the connection screen shows it after "Error Spotify: ".
std::string spotifyLoginMessage(const auth::SpotifyLoginFailed& failure);

}  // namespace listferry::gui
