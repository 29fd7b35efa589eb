// matching.h: decides which TIDAL track is a Spotify track's recording. Each track is read once into
// a TrackRecord (folded title without its version and guest parts, version, edit, artists, album,
// place on the album, duration, ISRC); one comparison of records serves the search and the pairing
// with tracks already on TIDAL, and one order ranks the candidates that pass it.
//
// Text is compared by its letters and digits in every script: compatibility normalisation, full case
// folding, combining marks taken off, apostrophes dropped, "&" read as "and", everything else a word
// break. A title or artist that folds to nothing never matches anything.
//
// Failures: none; records are read at the services' clients (an empty Spotify id reads as no id).
// Threads: any thread, any number at once; records are plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ports/tidal_port.h"
#include "engine/type/config.h"
#include "engine/type/spotify.h"

namespace listferry::sync {

// Durations of the same take agree within this many milliseconds (exclusive): TIDAL gives whole
// seconds, and a reissue of the same recording may run a second or two longer or shorter.
inline constexpr double DURATION_TOLERANCE_MS = 3000;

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

// One credited artist: the folded name, the same in Latin letters, and the parts of a name that
// credits several artists ("Ada & Bo"). A guest is credited with "feat." or as featured.
struct Credit {
    std::string name;
    std::string latin;
    std::vector<std::string> parts;
    bool guest = false;
};

// One side of a comparison, read once.
struct TrackRecord {
    bool has_id = false;               // Spotify: a non-empty id; TIDAL: always
    TidalId tidal_id{};                // TIDAL only
    std::string isrc;                  // upper case; empty when none
    std::string search_title;          // TitleParts::main: what a title search asks for
    std::string title;                 // TitleParts::title
    std::string title_key;             // the title without its spaces ("rock n roll" and "rocknroll" agree)
    std::string latin_key;             // the title key in Latin letters
    RecordingVersion version;          // the title's version (or its album's "Live at …") with the edit
    std::vector<Credit> credits;       // the artists, guests of the title included
    std::vector<std::string> artists;  // every folded name and part of `credits`, to look tracks up by
    std::string album;                 // folded album title without its version parts; may be empty
    int album_tracks = 0;              // tracks on the album as its service states; 0 when unknown
    int disc = 1;
    int track_number = 0;  // 0 when unknown
    double duration_ms = 0;
    bool available = true;  // TIDAL: streamable in the user's country
};

// The record of a Spotify track.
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

// The same recording told by its place where the titles cannot be compared: written in different
// scripts that do not transliterate alike, at the same disc and number on albums of the same
// artist with the same number of tracks (at least two), of the same version, edit and length.
bool same_by_place(const TrackRecord& tidal, const TrackRecord& spotify);

// True when `a` is a better candidate for `spotify` than `b` (both passed compare_tracks): same ISRC
// and streamable, then streamable, then same edit, then same version, then the same artists and
// guests, then the closer duration, then the earlier in the service's order (`a_order` < `b_order`).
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

// The same recording, streamable, of the same edit and credits, at the Spotify track's own place
// (disc and number) on a similar album: as sure as an equal ISRC.
bool exact_at_its_place(const Candidate& candidate, const TrackRecord& spotify);

// An exact hit: same ISRC, streamable and the same edit.
bool exact_hit(const Candidate& candidate, const TrackRecord& spotify);

// Whether a TIDAL album found by a search is the Spotify track's album: folded titles without their
// version parts at least `threshold` alike (Ratcliff/Obershelp; in Latin letters across scripts)
// and an artist in common. Titles in different scripts that are not alike in Latin letters pass
// when both albums state the same number of tracks, at least two.
bool test_album_similarity(const SpotifyAlbum& spotify_album, const TidalAlbum& tidal_album,
                           double threshold = 0.6);

// Ratcliff/Obershelp on code points: 2 * matched / (|a| + |b|), 1 when both are empty.
double similarity_ratio(std::string_view a, std::string_view b);

// The credit of one artist name: folded, in Latin letters, and split at ",", "&", "+", " and ",
// " x ", "/", ";" and guest marks. Its name is empty when it folds to nothing.
Credit read_credit(std::string_view name, bool guest = false);

// Whether the credits name the same people (whoever of them is the guest), or share an artist
// credited as more than a guest on both sides: the same name (or the same in Latin letters across
// scripts), or a name that credits several artists whose every part the other side credits.
bool artists_agree(const std::vector<Credit>& a, const std::vector<Credit>& b);

// A title or name in Latin letters for a second search, or nothing when it is Latin already.
std::optional<std::string> latin_query(std::string_view text);

}  // namespace listferry::sync
