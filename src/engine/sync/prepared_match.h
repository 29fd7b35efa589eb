// prepared_match.h: match() for many pairs at once. Each track's reduced texts (lower-cased and
// normalized titles, exclusion marks, artist pieces, exact duration) are computed once, so pairing n
// Spotify tracks with m TIDAL tracks costs n + m reductions instead of n x m. prepared_match gives
// exactly what match() gives for the same pair.
// Threads: any; prepared tracks are plain values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/type/spotify.h"
#include "engine/type/tidal.h"

namespace listferry::sync {

struct PreparedSpotifyTrack {
    bool has_id = false;
    std::optional<std::string> isrc;  // well-formed UTF-8; nothing when absent or not text
    long double duration_ms = 0;
    bool excluded[3] = {false, false, false};  // title holds "instrumental", "acapella", "remix"
    std::string reduced_title;                 // R of the title test
    std::string normalized_reduced_title;
    bool reduced_title_ascii = true;
    std::vector<std::string> artists;             // reduced pieces
    std::vector<std::string> normalized_artists;  // reduced pieces of the normalized names
    bool artists_ascii = true;
};

struct PreparedTidalTrack {
    std::string isrc;  // well-formed UTF-8
    long double duration_ms = 0;
    bool excluded[3] = {false, false, false};  // title or version holds the pattern
    std::string lowered_title;
    std::string normalized_lowered_title;
    bool title_ascii = true;
    std::vector<std::string> artists;
    std::vector<std::string> normalized_artists;
    bool artists_ascii = true;
};

// The reductions of a Spotify track, or nothing when reading it fails (a missing key, a wrong kind):
// such a track must be matched with match() itself, which fails at the same step.
std::optional<PreparedSpotifyTrack> prepare_spotify_track(const SpotifyTrack& track);

PreparedTidalTrack prepare_tidal_track(const TidalTrack& track);

// match() of the two tracks the prepared values came from.
bool prepared_match(const PreparedTidalTrack& tidal, const PreparedSpotifyTrack& spotify);

}  // namespace listferry::sync
