// tidal_search.h: finds the TIDAL track for one Spotify track. The album step searches the track's
// album and compares the tracks listed on each similar album; unless it gave an exact hit (same
// ISRC, streamable, same edit; or the same recording at the track's own place on its album), a
// title-and-artist search follows, and for a title or artist in another script that found nothing,
// the same search in Latin letters. The candidates of both that pass compare_tracks (matching.h) are
// ranked and the best is chosen. Each search request takes one permit of the batch's semaphore. A
// request of the search (an album search, a listing, a title search) that fails in passing is
// repeated alone, in place (repeat_tidal_read, retry.h), with the permit it took; the steps before it
// stand. A success clears the track's failure record; a search without a streamable candidate
// records one.
// Threads: tidal_search and list_album run on a task loop; the blocking steps run whole on worker
// threads and use the session from there.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/match/matching.h"
#include "engine/ports/tidal_port.h"
#include "engine/store/cache.h"
#include "engine/type/spotify.h"
#include "platform/tasks/tasks.h"

namespace listferry::sync {

class AlbumShelf;

// The TIDAL track a search chose, and how: isrc when the ISRCs agree, else album or title by the
// step that found it. A track that is not `available` is the best of candidates that TIDAL cannot
// stream: it is reported, never placed. `stand_in` is set when the track is another version.
struct FoundTrack {
    TidalTrack track;
    cache::MatchKind found_by = cache::MatchKind::isrc;
    std::optional<cache::StandIn> stand_in{};
};

// The TIDAL title as the service shows it: "Song (Live)" when it has a version label.
std::string shown_title(const TidalTrack& track);

// What `placed` (another version of `spotify`) stands in for; the edits are kept only when both are
// known and differ.
cache::StandIn stand_in_for(const TidalTrack& placed, const TrackRecord& placed_record,
                            const TrackRecord& spotify);

// The chosen TIDAL track, or nothing when no candidate passed (a failure is then recorded for the
// Spotify id, as it is when the best one cannot be streamed). Takes one permit for the album search
// and one more for the title search when it comes to that; the album step shares its requests
// through the run's album shelf when there is one. A failure of a request that is not repeated, or
// whose repeats are spent, and a missing key end the call; no failure record is then written.
tasks::Task<std::optional<FoundTrack>> tidal_search(SpotifyTrack spotify_track,
                                                    tasks::Semaphore* rate_limiter,
                                                    TidalSession tidal_session);

// The candidates of one step, in the service's order, and whether one of them is an exact hit.
struct StepCandidates {
    std::vector<Candidate> candidates;
    std::vector<TidalTrack> tracks;  // the TIDAL track of each candidate
    bool exact = false;
};

// Blocking: searches the track's album (its title without version parts and its first artist) and
// gives the albums found that are similar and long enough for the track's place, in search order.
// Nothing is asked when the track's album has no artists. With a `shelf`, the album search is shared
// with the other tracks of the run (album_shelf.h).
std::vector<TidalAlbum> _similar_albums(const SpotifyTrack& spotify_track, const TrackRecord& spotify,
                                        TidalPort& session, AlbumShelf* shelf = nullptr);

// The candidates of the tracks `listed` on `album` that pass, added to `step`; an exact hit at the
// track's own place on its album makes the step exact.
void add_album_candidates(const std::vector<TidalTrack>& listed, const TidalAlbum& album,
                          const TrackRecord& spotify, StepCandidates& step);

// The tracks listed on album `album_id`, through the run's `shelf` when there is one. A listing that
// fails in passing is repeated alone, in place (repeat_tidal_read), so the album search and the other
// tracks waiting for the listing are not repeated with it.
tasks::Task<std::vector<TidalTrack>> list_album(TidalId album_id, TidalSession session,
                                                AlbumShelf* shelf = nullptr);

// Blocking: the candidates of a search for the title (without version and guest parts) and the
// first artist; `in_latin_letters`: both written in Latin letters (nothing is asked when they are
// Latin already).
StepCandidates _search_for_standalone_track(const SpotifyTrack& spotify_track, const TrackRecord& spotify,
                                            TidalPort& session, bool in_latin_letters = false);

}  // namespace listferry::sync
