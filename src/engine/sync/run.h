// run.h: one whole sync run, as both programs start it: every owned playlist, one playlist given by
// its id, URI or link, the saved tracks, or the pairs of the `sync_playlists` setting. run_sync picks
// the flows the mode needs, hands them the progress callback and returns the names synced and
// failed, and this run's tracks that did not reach TIDAL. A failure of one of its steps comes back as
// RunFailed, naming the step, with the step's failure nested in it; the retry abort (SyncAborted)
// passes unchanged.
// Threads: run_sync blocks its thread for the whole run (each flow starts its own task loop there),
// so the thread must not be running a task loop; progress_callback and search_progress run on that
// thread.
#pragma once

#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/accounts/auth.h"
#include "engine/sync/favorites_sync.h"
#include "engine/sync/playlist_selection.h"
#include "engine/sync/run_record.h"
#include "engine/type/config.h"

namespace listferry::sync {

// configured: the `sync_playlists` pairs when the setting is present and not null, else as all.
enum class SyncMode { configured, all, favorites, playlist };

// "configured", "all", "favorites" or "playlist", as the run history keeps it.
const char* mode_name(SyncMode mode);

// What one run copies.
struct SyncRequest {
    SyncMode mode = SyncMode::all;
    std::string playlist_reference;  // SyncMode::playlist only: an id, a URI or a link
    // A preview reads and searches as a run does (its matches and failures are remembered) but sends
    // no write to TIDAL and appends nothing to the not-found report; SyncResults::plan then says
    // what a run would change.
    bool preview = false;
};

// The blocking flows a run is made of, each as the engine function of the same name. Tests put a
// fake in RunOptions; default_flows() runs the engine's own.
// Threads: called on run_sync's thread, one at a time.
class SyncFlows {
public:
    virtual ~SyncFlows() = default;

    virtual void sync_favorites_wrapper(SpotifySession spotify_session, TidalSession tidal_session,
                                        const SyncConfig& config, const ProgressCallback& progress_callback,
                                        std::stop_token stop) = 0;
    virtual std::vector<PlaylistMapping> get_user_playlist_mappings(SpotifySession spotify_session,
                                                                    TidalSession tidal_session,
                                                                    const SyncConfig& config) = 0;
    virtual std::vector<PlaylistMapping> get_playlists_from_config(SpotifySession spotify_session,
                                                                   TidalSession tidal_session,
                                                                   const SyncConfig& config) = 0;
    // One Spotify playlist by id or URI; throws when it cannot be read.
    virtual SpotifyPlaylist get_spotify_playlist(SpotifySession spotify_session,
                                                 const std::string& reference) = 0;
    virtual TidalNameMap get_tidal_playlists_wrapper(TidalSession tidal_session) = 0;
    virtual BatchResult sync_playlists_wrapper(SpotifySession spotify_session, TidalSession tidal_session,
                                               const std::vector<PlaylistMapping>& playlists,
                                               const SyncConfig& config,
                                               const ProgressCallback& progress_callback,
                                               std::stop_token stop) = 0;
};

// The engine's own flows; lives as long as the process.
SyncFlows* default_flows();

struct RunOptions {
    // The flows the run calls. REQUIRES: not null, and alive for the whole call.
    SyncFlows* flows = default_flows();
    // Asked for from any thread, it stops the run at once where nothing has been written yet: the
    // reads, searches and waits under way end and their playlist is left untouched. A playlist whose
    // first write has been sent is finished (never a creation without its tracks); favourites stop
    // after the add under way. The run then returns with SyncResults::stopped set.
    std::stop_token stop{};
    // The searches of one playlist (or of the saved tracks): (0, N) as N searches start, then
    // (done, N) as each ends. Not called for a list that needs no search. May be empty.
    std::function<void(int done, int total)> search_progress{};
    // Each step of the run a person follows (run_record.h), on run_sync's thread. May be empty.
    std::function<void(const RunEvent&)> on_event{};
    // Keep a record of the run in the working folder's history (run_history.h); a preview keeps none.
    bool record_history = false;
    bool scheduled = false;  // the history marks the run as started by the automatic sync
};

// A run that failed in `step`; the step's failure is nested in it (std::rethrow_if_nested).
struct RunFailed : std::runtime_error {
    explicit RunFailed(const std::string& failed_step);

    // Set once in the constructor: the flow's name, "Spotify playlist lookup of '<id>'", or
    // "preparing the run" for a failure before the first step.
    const std::string step;
};

// Runs `request` with `config` and both sessions; the flows that report progress get
// `progress_callback`. Returns the names synced and failed ("Favoritos" for the saved tracks) and
// the tracks missing from TIDAL that the run met (SyncResults::missing), recorded by the engine's own
// flows. Throws RunFailed, or SyncAborted when the retries are spent.
SyncResults run_sync(const SyncRequest& request, const SyncConfig& config,
                     const SpotifySession& spotify_session, const TidalSession& tidal_session,
                     const ProgressCallback& progress_callback = {}, const RunOptions& options = {});

}  // namespace listferry::sync
