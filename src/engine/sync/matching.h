// matching.h: decides which TIDAL track is a Spotify track's recording. Each track is read once into
// a TrackRecord (folded title without its version and guest parts, version, edit, artists, album,
// place on the album, duration, ISRC); one comparison of records serves the search and the pairing
// with tracks already on TIDAL, and one order ranks the candidates that pass it.
//
// Text is compared by its letters and digits in every script: compatibility normalisation, full case
// folding, combining marks taken off, apostrophes dropped, "&" read as "and", everything else a word
// break. A title or artist that folds to nothing never matches anything.
//
// Failures: reading a Spotify map that lacks a key it needs throws MissingKey; a null or another kind
// where text, a number or a list is read throws WrongType (a null or empty `id` reads as no id).
// Threads: any thread, any number at once; records are plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/type/config.h"
#include "engine/type/spotify.h"
#include "engine/type/tidal.h"

namespace listferry::sync {

// Durations of the same take agree within this many milliseconds (exclusive).
inline constexpr double DURATION_TOLERANCE_MS = 2000;

// A title split into what identifies the work and what tells its version and guests.
struct TitleParts {
    std::string main;                 // the title as written, before its cut parts: what a search asks
    std::string title;                // folded, without version and guest parts
    RecordingVersion version;         // from the cut parts (explicit_content stays unset)
    std::vector<std::string> guests;  // guest names from "feat.", "ft.", "featuring", "with" parts
};

// Reads `title` (and TIDAL's separate version label, when given): bracketed parts and parts after a
// spaced dash that name a version or guests are cut; other parts stay in the title.
// "Song - 2011 Remaster" -> {"song", remaster 2011}; "Song (feat. Ada)" -> {"song", guests {"Ada"}}.
TitleParts split_title(std::string_view title, std::optional<std::string_view> version_label = std::nullopt);

// One side of a comparison, read once.
struct TrackRecord {
    bool has_id = false;               // Spotify: a non-empty id; TIDAL: always
    std::int64_t tidal_id = 0;         // TIDAL only
    std::string isrc;                  // upper case; empty when none
    std::string title;                 // TitleParts::title
    RecordingVersion version;          // the title's version with the service's explicit flag
    std::vector<std::string> artists;  // folded name pieces, guests of the title included
    std::string album;                 // folded album title without its version parts; may be empty
    int disc = 1;
    int track_number = 0;  // 0 when unknown
    double duration_ms = 0;
    bool available = true;  // TIDAL: streamable in the user's country
};

// The record of a Spotify track. Throws MissingKey/WrongType as the header says.
TrackRecord read_spotify_track(const SpotifyTrack& track);

// The record of a TIDAL track.
TrackRecord read_tidal_track(const TidalTrack& track);

// How a TIDAL record stands to a Spotify record.
enum class Verdict {
    different,      // another song, or another work of it (a remix, instrumental, a cappella, karaoke)
    same,           // the same recording: equal ISRCs, or title, artists, version, edit and duration
    other_version,  // the same song as a live take, a remaster, an acoustic or demo take or the other
                    // edit, where the Spotify track is not; may stand in when no same version exists
};

Verdict compare_tracks(const TrackRecord& tidal, const TrackRecord& spotify);

// True when `a` is a better candidate for `spotify` than `b` (both passed compare_tracks): same ISRC
// and streamable, then streamable, then same edit, then same version, then the closer duration, then
// the earlier in the service's order (`a_order` < `b_order`).
bool better_candidate(const TrackRecord& a, Verdict a_verdict, std::size_t a_order, const TrackRecord& b,
                      Verdict b_verdict, std::size_t b_order, const TrackRecord& spotify);

// A candidate that passed, with its place in the order the service gave.
struct Candidate {
    TrackRecord record;
    Verdict verdict = Verdict::same;
    std::size_t order = 0;
};

// The best of `candidates` (by better_candidate), or nothing when there are none.
std::optional<Candidate> best_candidate(const std::vector<Candidate>& candidates, const TrackRecord& spotify);

// An exact hit: same ISRC, streamable and the same edit.
bool exact_hit(const Candidate& candidate, const TrackRecord& spotify);

// Whether a TIDAL album found by a search is the Spotify track's album: folded titles without their
// version parts at least `threshold` alike (Ratcliff/Obershelp) and an artist in common.
bool test_album_similarity(const SpotifyAlbum& spotify_album, const TidalAlbum& tidal_album,
                           double threshold = 0.6);

// Ratcliff/Obershelp on code points: 2 * matched / (|a| + |b|), 1 when both are empty.
double similarity_ratio(std::string_view a, std::string_view b);

// The folded artist pieces of one name: the whole name, and its parts split at ",", "&"/"and", "x",
// "/" and ";". Empty when the name folds to nothing.
std::vector<std::string> artist_pieces(std::string_view name);

}  // namespace listferry::sync
