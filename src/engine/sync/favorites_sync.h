// favorites_sync.h: adds the user's saved Spotify tracks to the TIDAL favourite tracks (only adds:
// nothing is removed or reordered). Saved tracks are taken oldest first.
// Threads: sync_favorites on a task loop; sync_favorites_wrapper blocks its (non-loop) thread.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/accounts/auth.h"
#include "engine/type/config.h"
#include "platform/tasks/tasks.h"

namespace listferry::sync {

// progress_callback(current, total, message): called on the engine's thread; may be empty.
using ProgressCallback = std::function<void(int current, int total, const std::string& message)>;

// Thrown by a flow that stopped at a safe point, with work left, because a stop was asked for.
// Deliberately not a std::exception, so that no ordinary failure handling counts it as a failure.
struct SyncStopped {
    std::string what;  // what was left undone
};

// Adds the new favourites one at a time; when `stop` is asked for, stops after the add under way and
// throws SyncStopped if any are left. A stop asked during the reads and searches ends them at once
// and throws SyncStopped before any add. A recording run gets the search's records as "Favoritos".
// An add refused because TIDAL no longer has the track throws TrackGone (playlist_sync.h), its
// matches forgotten. In a preview (run_record.h) it reads and searches alike, adds nothing and
// records the add_favorites change with the number it would add.
tasks::Task<void> sync_favorites(SpotifySession spotify_session, TidalSession tidal_session,
                                 SyncConfig config, std::stop_token stop = {});

// Runs sync_favorites to its end in a fresh task loop, reporting (0, 1, "Sincronizando favoritos...")
// before and (1, 1, "Favoritos sincronizados") after. Failures pass to the caller.
void sync_favorites_wrapper(SpotifySession spotify_session, TidalSession tidal_session,
                            const SyncConfig& config, const ProgressCallback& progress_callback = {},
                            std::stop_token stop = {});

// The saved tracks, reversed (the last read comes first).
tasks::Task<std::vector<SpotifyTrack>> get_tracks_from_spotify_favorites(SpotifySession spotify_session);

// The TIDAL ids of the saved tracks' matches that are not yet favourites, in order (repeats kept).
std::vector<TidalId> get_new_tidal_favorites(const std::vector<SpotifyTrack>& spotify_tracks,
                                             const std::vector<TidalTrack>& existing);

}  // namespace listferry::sync
