// tidal_search.h: finds the TIDAL track for one Spotify track: through its album first (the listed
// track with the Spotify track's disc and track number, on the first similar album whose candidate
// matches), then by title and first artist. Each search request takes one permit of the batch's
// semaphore. A success clears the track's failure record and says how the track was found; two
// fruitless searches record a failure.
// Threads: tidal_search runs on a task loop; the two inner searches run whole on worker threads and
// use the session and the failure store from there.
#pragma once

#include <memory>
#include <optional>

#include "engine/cache.h"
#include "engine/type/spotify.h"
#include "engine/type/tidal.h"
#include "platform/tasks/tasks.h"

namespace listferry::tidal {
class Session;
}

namespace listferry::sync {

// A TIDAL track a search found, and how: isrc when the ISRCs decided the match, else album or title
// by the search that found it.
struct FoundTrack {
    TidalTrack track;
    cache::MatchKind found_by = cache::MatchKind::isrc;
};

// The matching TIDAL track, or nothing (a failure is then recorded for the Spotify id). Takes one
// permit for the album search and one more for the standalone search when it comes to that.
// Failures of the requests or of a missing key end the call; no failure record is then written.
tasks::Task<std::optional<FoundTrack>> tidal_search(SpotifyTrack spotify_track,
                                                    tasks::Semaphore* rate_limiter,
                                                    std::shared_ptr<tidal::Session> tidal_session);

// Blocking: on the similar albums found, in search order, the listed track whose volumeNumber and
// trackNumber are the Spotify track's disc_number (1 when absent) and track_number; the first such
// track that matches. An album without that entry, or whose entry does not match, is passed over.
std::optional<TidalTrack> _search_for_track_in_album(const SpotifyTrack& spotify_track,
                                                     tidal::Session& session);

// Blocking: the first track of a title-and-artist search that matches.
std::optional<TidalTrack> _search_for_standalone_track(const SpotifyTrack& spotify_track,
                                                       tidal::Session& session);

}  // namespace listferry::sync
