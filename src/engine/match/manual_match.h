// manual_match.h: matches the user sets by hand, for the tracks a run did not find. The user looks
// for the track on TIDAL (search_tidal_tracks), or names both ids on the command line
// (check_match_ids first), and the chosen pair is kept as a manual match: it wins over every search
// and pairing, never expires, and replaces the track's failure record so the next run copies it.
// Threads: any thread, but not while a run is under way in the process: the match cache is shared
// with the run's task loop and takes no lock.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/accounts/auth.h"
#include "engine/ports/tidal_port.h"

namespace listferry::sync {

// TIDAL's track results for `query` (the first page of a track search), in TIDAL's order, available
// ones and others alike. An empty query gives no results and sends nothing. Throws the client's
// failures.
std::vector<TidalTrack> search_tidal_tracks(const TidalSession& tidal_session, const std::string& query);

// An id that is malformed or unknown to its service; the message names it.
struct UnknownTrack : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whether `id` has the form of a Spotify track id: 22 base-62 characters.
bool is_spotify_track_id(const std::string& id);

// Checks both ids' form first (Spotify: 22 base-62 characters; TIDAL: as its port says), sending
// nothing when either is malformed, then reads each track once to check that both services know it.
// Returns the TIDAL track.
// Throws UnknownTrack for a malformed id, a Spotify 400 or 404 and an id TIDAL does not know; the
// services' failures unchanged for anything else (no answer, 401, 5xx, ...).
TidalTrack check_match_ids(const SpotifySession& spotify_session, const TidalSession& tidal_session,
                           const std::string& spotify_id, const std::string& tidal_id);

// Keeps `tidal_id` as the user's match for `spotify_id` and removes the track's failure record.
// Throws cache::StoreError.
void set_manual_match(const std::string& spotify_id, const TidalId& tidal_id);

// Forgets the match of `spotify_id`, manual or found, and its failure record, so the next run
// searches the track again. No match is not an error. Throws cache::StoreError.
void forget_match(const std::string& spotify_id);

}  // namespace listferry::sync
